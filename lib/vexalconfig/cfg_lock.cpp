// The per-user Windows session lock: one byte of a file in drive c, locked with
// lockf. The file is never removed, so every session locks the same inode.
#include "cfg_internal.h"

#include "vexaldiag.h"
#include "vxlenv.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lets one process at a time hold the Windows session lock. VexalLockWinSession builds the path
// from drive c, openLockFile opens and checks the file, tryLock takes the byte, and stillNamed
// confirms that the path still leads to the locked file. lockFd stays open for as long as the lock
// is held, because closing it would release the lock; -1 means not held.
int lockFd = -1;
char* lockPath = nullptr;  // the last path built, for the callers' messages

// Tries to lock the opened file; 1 locked, 0 held by another process, -4 error.
int tryLock(int fd) {
    // lockf counts its range from the current offset, so the seek makes every process compete for
    // byte 0. F_TLOCK returns at once instead of waiting, and either errno below can mean that
    // another process holds the lock.
    if (lseek(fd, 0, SEEK_SET) == 0 && lockf(fd, F_TLOCK, 1) == 0) return 1;
    if (errno == EACCES || errno == EAGAIN) {
        VEXAL_DIAG_TRACE("VexalLockWinSession: file already locked, (errno=%d)\n", errno);
        return 0;
    }
    VEXAL_DIAG_ERROR("VexalLockWinSession: lockf failed with error , errno = %d\n", errno);
    return -4;
}

// The lock counts only while the path still names the locked inode.
bool stillNamed(int fd, const char* path) {
    struct stat held, named;
    // If the file was replaced after the open, another process could lock the new one and both
    // would believe they hold the session. lstat does not follow a symbolic link put in its place.
    return fstat(fd, &held) == 0 && lstat(path, &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

int openLockFile(const char* path) {
    bool created = false;
    int fd = vexal_open_user_file(path, O_RDWR, &created);
    if (fd < 0) {
        if (errno == EACCES || errno == ENOTDIR) {
            VEXAL_DIAG_ERROR("VexalLockWinSession:access denied\n");
            return -1;
        }
        if (errno == EPERM || errno == ELOOP || errno == EISDIR) {
            VEXAL_DIAG_ERROR("VexalLockWinSession: %s is not a lock file of this user\n", path);
            return -2;
        }
        VEXAL_DIAG_ERROR("VexalLockWinSession: create failed due to error, errno = %d\n", errno);
        return -3;
    }
    struct stat st;
    if (created && fchown(fd, getuid(), getgid()) != 0)
        VEXAL_DIAG_ERROR("VexalLockWinSession: chown %s failed, errno = %d\n", path, errno);
    // A failed fchown above is merely logged, since this test decides: the mode must be exactly
    // 0600, with no special bits, and owner and group must be the caller's.
    if (fstat(fd, &st) != 0 || (st.st_mode & 07777) != 0600 || st.st_uid != getuid() || st.st_gid != getgid()) {
        VEXAL_DIAG_ERROR(
            "VexalLockWinSession: Unexpected own/mode err\n  mode = 0%o (must be 0%o)\n  uid  = %d (must be %d)\n"
            "  gid  = %d (must be %d)\n",
            st.st_mode & 07777, 0600, st.st_uid, getuid(), st.st_gid, getgid());
        close(fd);
        return -2;
    }
    VEXAL_DIAG_TRACE("VexalLockWinSession: open of %s returned %d\n", path, fd);
    return fd;
}

}  // namespace

int VexalLockWinSession(const VexalConfig* c) {
    if (!c || c->session == CFG_SESSION_DOS) {
        VEXAL_DIAG_TRACE("VexalLockWinSession: Non-Win session, lock simulated.\n");
        return 1;
    }
    // Besides saving work, this protects the lock: closing a second descriptor of the same file
    // would drop the lock the process already holds.
    if (lockFd >= 0) return 1;
    const char* location = c->drives ? c->drives['c' - 'a'].path : nullptr;
    char* dir = nullptr;
    int expanded = VexalConfigExpandPath(location, &dir);
    char* path = expanded == 0 ? cfgJoin(dir, CFG_LOCK_FILE) : nullptr;
    free(dir);
    free(lockPath);
    lockPath = path;
    if (!path) {
        if (expanded == 0 || expanded == 2) {
            VEXAL_DIAG_ERROR("VexalLockWinSession: malloc failed, errno = %d\n", errno);
            return -5;
        }
        VEXAL_DIAG_ERROR("VexalLockWinSession: drive c has no usable location\n");
        return -3;
    }
    VEXAL_DIAG_TRACE("VexalLockWinSession: Full path lock file %s\n", path);
    int result = 0;
    // A file replaced between open and lock is opened again.
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fd = openLockFile(path);
        if (fd < 0) {
            result = fd;
            break;
        }
        result = tryLock(fd);
        if (result == 1 && stillNamed(fd, path)) {
            lockFd = fd;
            VEXAL_DIAG_TRACE("VexalLockWinSession: Got Win95 session lock\n");
            break;
        }
        close(fd);
        if (result != 1) break;
        // Locked, but the path now names another file, so the loop tries again. After three such
        // rounds the caller gets 0, the same answer as for a lock held elsewhere.
        result = 0;
    }
    return result;
}

// The pointer stays valid until a later lock call builds a new path.
const char* VexalWinSessionLockPath() { return lockPath ? lockPath : ""; }

void VexalUnlockWinSession(const VexalConfig* c) {
    int fd = lockFd;
    lockFd = -1;
    if (!c || c->session == CFG_SESSION_DOS || fd < 0) return;
    lseek(fd, 0, SEEK_SET);
    lockf(fd, F_ULOCK, 1);
    close(fd);
}
