// Host locks: DOS opens and record locks mirrored as fcntl locks.
//
// Host lock offsets are signed 32 bits; the part of a DOS range at or above 2^31
// is locked in the file's high lock file ".lock_dos_high/<inode in hex>" beside
// it, at the offset minus 2^31. Work on the high lock files of one directory is
// serialised by a write lock on byte 0 of ".lock_dos_high/lock_sync".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rlintern.h"

namespace {

constexpr uint64_t HIGH = 0x80000000ULL;
constexpr uint32_t LOW_MAX = 0x7FFFFFFF;
constexpr char LOCK_DIR[] = ".lock_dos_high/";
constexpr char SYNC_NAME[] = "lock_sync";
constexpr char SYNC_TEXT[] = "Lock synchronization file for 'high range' locks.";
static_assert(sizeof SYNC_TEXT - 1 == 49);
// Others may add high lock files to the directory but not remove or replace
// those of another user.
constexpr mode_t LOCK_DIR_MODE = 01733;

struct hlfEntry {
  int fd;         // the open high lock file, -1 when not open
  int fullRange;  // this process holds the whole high range
  char *hlfPath;  // one allocation holding the three strings
  char *syncPath;
  char *baseName;
};

// Indexed by file header number and private to this process. setHLFEntry builds it on first use,
// and hlfSize must stay equal to _holdmon.nFHdr.
hlfEntry *hlfTable;
int hlfSize;
// Descriptor that carries the directory's sync lock between obtainSync and releaseSync; -1 outside
// that span.
int syncFd = -1;

struct range {
  uint32_t start;
  uint64_t length;  // 0: to the end; at most 2^31
  int type;
};

const char *typeName(int type) {
  return type == RL_HL_UNLOCK ? "unlock" : type == RL_HL_WRITE ? "wlock" : "rlock";
}

short fcntlType(int type) {
  return type == RL_HL_UNLOCK ? F_UNLCK : type == RL_HL_WRITE ? F_WRLCK : F_RDLCK;
}

// Repeats a call that a signal interrupted, so F_SETLKW goes on waiting; other errors reach the
// caller in errno.
int hostFcntl(int fd, int cmd, struct flock *fl) {
  int rc;
  do {
    rc = fcntl(fd, cmd, fl);
  } while (rc < 0 && errno == EINTR);
  return rc;
}

// A length of 0 keeps its fcntl meaning: from start to the end of the file, however far it grows.
struct flock lockRecord(short type, uint32_t start, uint32_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  return fl;
}

// Uses F_SETLK, so a conflicting lock is reported at once and never waited for.
int setLock(int fd, short type, uint32_t start, uint32_t length) {
  struct flock fl = lockRecord(type, start, length);
  return hostFcntl(fd, F_SETLK, &fl);
}

// Sets or clears a range below 2^31. A range of exactly 2^31 bytes does not fit
// one host lock: it is set as 0x7FFFFFFF bytes and then the last byte, whose
// EINVAL or ENOLCK counts as done. -1 with errno when refused; nothing stays set.
int setRange(int fd, const range &r, const char *who) {
  const short type = fcntlType(r.type);
  // A length of exactly 2^31 comes only with start 0, since a range may not pass 2^31; the
  // two-step path below therefore uses fixed offsets.
  if (r.length != HIGH) return setLock(fd, type, r.start, static_cast<uint32_t>(r.length));
  if (setLock(fd, type, 0, LOW_MAX) < 0) return -1;
  rlTrace("%s: need2ndLock\n", who);
  if (setLock(fd, type, LOW_MAX, 1) == 0) return 0;
  const int err = errno;
  rlTrace("%s: last byte errno %d\n", who, err);
  if (err == EINVAL || err == ENOLCK || r.type == RL_HL_UNLOCK) return 0;
  // Takes back the first part so that a refused range leaves nothing set; errno was saved because
  // this call may change it.
  setLock(fd, F_UNLCK, 0, LOW_MAX);
  errno = err;
  return -1;
}

// Host-lock refusal as a record-lock error; 0 when the refusal is acceptable.
int lockError(int err, int type) {
  // EACCES and EAGAIN are the two codes fcntl may give for a conflicting lock, so both mean that
  // somebody else holds the range.
  switch (err) {
    case EACCES:
    case EAGAIN: return RLERR_LOCKED;
    case EBADF: return RLERR_CORRUPT;
    // A read lock refused because the file system is read-only is let through; a write lock is
    // not.
    case EROFS: return type == RL_HL_READ ? 0 : RLERR_SYSTEM;
    default: return RLERR_SYSTEM;
  }
}

// Opens a file of the high-lock directory. The directory and the file are never
// reached through a symbolic link, and only plain files are accepted.
int openInLockDir(const char *path, int flags, mode_t mode) {
  // The path must contain a slash; the paths built by setHLFEntry do.
  const char *slash = strrchr(path, '/');
  char dir[4096];
  const size_t dirLen = static_cast<size_t>(slash - path);
  if (dirLen >= sizeof dir) {
    errno = ENAMETOOLONG;
    return -1;
  }
  memcpy(dir, path, dirLen);
  dir[dirLen] = '\0';
  int dfd;
  do {
    // The directory is opened first and the file relative to it, because O_NOFOLLOW checks only
    // the last name of a path. One open of the full path would still follow a link in place of the
    // directory.
    dfd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (dfd < 0 && errno == EINTR);
  if (dfd < 0) return -1;
  int fd;
  do {
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the plain-file test below then
    // rejects.
    fd = openat(dfd, slash + 1, flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, mode);
  } while (fd < 0 && errno == EINTR);
  // Saved before close, which may overwrite the errno that callers test for ENOENT and EEXIST.
  int err = errno;
  close(dfd);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode))) {
    close(fd);
    fd = -1;
    err = EINVAL;
  }
  errno = err;
  return fd;
}

// Creates a file of the high-lock directory with `text` in it; it stays usable
// when another process made it first.
int createInLockDir(const char *path, const char *text, bool *made) {
  // O_EXCL makes exactly one process the creator, and made tells the caller whether it was this
  // one. The loser of the race opens the winner's file.
  int fd = openInLockDir(path, O_RDWR | O_CREAT | O_EXCL, 0666);
  *made = fd >= 0;
  if (fd < 0 && errno == EEXIST) return openInLockDir(path, O_RDWR, 0);
  if (fd >= 0) {
    // The umask has cut the mode given to open; other users need read and write access to set
    // their own locks on the file.
    fchmod(fd, 0666);
    ssize_t w = write(fd, text, strlen(text));
    (void)w;
  }
  return fd;
}

// SYNC_NOT_USED means the directory cannot or may not be created; hlfHostLock then reports success
// without setting a high lock.
enum syncResult { SYNC_HELD, SYNC_NOT_USED, SYNC_FAILED };

// Tries three steps in turn: open the sync file, create it in an existing directory, then create
// the directory and the file. On SYNC_HELD the descriptor is in syncFd and the caller must call
// releaseSync.
syncResult obtainSync(const hlfEntry &e) {
  rlTrace("Obtain high lock directory sync\n");
  rlTrace("Opening sync path '%s'\n", e.syncPath);
  int fd = openInLockDir(e.syncPath, O_RDWR, 0);
  if (fd < 0 && errno != ENOENT) {
    rlTrace("Unable to open sync file, errno %d\n", errno);
    return SYNC_FAILED;
  }
  if (fd < 0) {
    bool made;
    fd = createInLockDir(e.syncPath, SYNC_TEXT, &made);
    if (fd < 0) {
      const int err = errno;
      rlTrace("Unable to create file (1), errno %d\n", err);
      // On a read-only file system, or with createLockDir off, the caller goes on without high
      // locks; this is not an error.
      if (err == EROFS || !_rlCfgData.createLockDir) {
        rlTrace("Ok to not use HLD\n");
        return SYNC_NOT_USED;
      }
      // The directory is there but refuses access, so making it would not help.
      if (err == EACCES) return SYNC_FAILED;
      rlTrace("Creating the HLD...\n");
      // Cuts the slash and the sync name: "/data/.lock_dos_high/lock_sync" becomes
      // "/data/.lock_dos_high".
      const int dirLen = static_cast<int>(strlen(e.syncPath) - strlen(SYNC_NAME) - 1);
      char dirPath[4096];
      snprintf(dirPath, sizeof dirPath, "%.*s", dirLen, e.syncPath);
      // chmod undoes the effect of the umask, and only on a directory made here. If another
      // process made it first, mkdir fails and the next create decides.
      if (mkdir(dirPath, LOCK_DIR_MODE) == 0) chmod(dirPath, LOCK_DIR_MODE);
      fd = createInLockDir(e.syncPath, SYNC_TEXT, &made);
      if (fd < 0) {
        rlTrace("Can't create file (2), errno %d\n", errno);
        return SYNC_FAILED;
      }
    }
  }
  rlTrace("Sync file exists, lock it...\n");
  struct flock fl = lockRecord(F_WRLCK, 0, 1);
  // Waits until the process working on this directory's high lock files is done.
  if (hostFcntl(fd, F_SETLKW, &fl) < 0) {
    rlTrace("Unable to set sync lock, errno %d\n", errno);
    close(fd);
    return SYNC_FAILED;
  }
  syncFd = fd;
  return SYNC_HELD;
}

// Closing the descriptor is what drops the fcntl lock, so no explicit unlock is needed.
void releaseSync() {
  if (syncFd >= 0) close(syncFd);
  syncFd = -1;
  rlTrace("Release high lock directory sync\n");
}

// An open high lock file that another process has removed meanwhile no longer
// meets the locks of others: it is dropped and opened again.
void dropStaleHLF(hlfEntry &e) {
  struct stat st;
  if (e.fd >= 0 && fstat(e.fd, &st) == 0 && st.st_nlink == 0) {
    close(e.fd);
    e.fd = -1;
    e.fullRange = 0;
  }
}

// Runs under the directory sync. It opens or creates the high lock file when this process has none
// open, sets the range, and leaves the descriptor in the entry, since the locks last only while it
// stays open.
int lockHLF(hlfEntry &e, const rlOpenFile *open, const range &r) {
  dropStaleHLF(e);
  bool opened = false, made = false;
  if (e.fd < 0) {
    rlTrace("Opening high lock file '%s'...\n", e.hlfPath);
    const int flags = open->ofAccMode == RL_ACC_READ    ? O_RDONLY
                      : open->ofAccMode == RL_ACC_WRITE ? O_WRONLY
                                                        : O_RDWR;
    int fd = openInLockDir(e.hlfPath, flags, 0);
    if (fd < 0 && errno == ENOENT) {
      rlTrace("Created new high lock file\n");
      // A new file gets the real file's name as its text, as its own name is only the inode in
      // hex.
      fd = createInLockDir(e.hlfPath, e.baseName, &made);
      if (fd < 0) {
        rlTrace("Can't create, errno %d\n", errno);
        return rlFail(RLERR_SYSTEM);
      }
    } else if (fd < 0) {
      rlTrace("Can't open, errno %d\n", errno);
      return rlFail(RLERR_SYSTEM);
    }
    e.fd = fd;
    opened = true;
  }
  if (setRange(e.fd, r, "lockHLF") < 0) {
    rlTrace("High lock failed, errno %d\n", errno);
    // Closing a descriptor drops every lock of this process on the file: only
    // one that this call opened is closed.
    if (opened) {
      // Only a file made by this very call is removed; an existing one may carry locks of other
      // processes.
      if (made) unlink(e.hlfPath);
      close(e.fd);
      e.fd = -1;
    }
    return rlFail(RLERR_SYSTEM);
  }
  // Start 0 with length 0 is the open-ended lock on the high range; while this flag is set,
  // unlockHLF keeps the file.
  if (r.start == 0 && r.length == 0) e.fullRange = 1;
  return 0;
}

// Walks the file's chain in the shared lock table for a record that ends at or above 2^31. When
// rlStep refuses an index the answer is true with holder left at 0, so a damaged chain keeps the
// high lock file in place.
bool highLocksRemain(const rlOpenFile *open, uint32_t *holder) {
  rlFileHdr *hdr = rlOpenHeader(open);
  int steps = 0;
  for (int cur = hdr->fhLockList; cur != -1; cur = _holdmon.lockTable[cur].rlNext) {
    if (!rlStep(cur, _holdmon.nLock, &steps)) return true;
    if (_holdmon.lockTable[cur].rlLast >= HIGH) {
      *holder = static_cast<uint32_t>(_holdmon.lockTable[cur].rlSessId);
      return true;
    }
  }
  return false;
}

// Clears the range, then removes the high lock file once nobody needs it. It runs under the
// directory sync, so that no process following the same protocol opens the file between the check
// and the unlink.
void unlockHLF(hlfEntry &e, const rlOpenFile *open, const range &r) {
  if (e.fd >= 0) setRange(e.fd, r, "lockHLF");
  if (r.start == 0 && r.length == 0) e.fullRange = 0;
  rlTrace("Checking if HLF '%s' can be removed ...\n", e.hlfPath);
  uint32_t holder = 0;
  if (e.fullRange) {
    rlTrace("... not removed, we have full-file lock\n");
    return;
  }
  if (!rlOpenHeader(open)) {
    rlTrace("... not removed, bad index\n");
    return;
  }
  // This check covers locks recorded in the shared table, including those of this process, which
  // F_GETLK does not report. A record still listed for the range just cleared also keeps the file.
  if (highLocksRemain(open, &holder)) {
    rlTrace("... not removed, locked by PID %lu\n", static_cast<unsigned long>(holder));
    return;
  }
  if (e.fd < 0) return;
  // A write lock over the whole file conflicts with any lock of another process, so F_UNLCK in the
  // answer means there is none.
  struct flock fl = lockRecord(F_WRLCK, 0, 0);
  if (hostFcntl(e.fd, F_GETLK, &fl) < 0) {
    rlTrace("... not removed, can't 'getlk', errno %d\n", errno);
    return;
  }
  if (fl.l_type != F_UNLCK) {
    rlTrace("... not removed, encountered 'remote' lock\n");
    return;
  }
  rlTrace("... no other locks, removing the file\n");
  close(e.fd);
  e.fd = -1;
  unlink(e.hlfPath);
}

// Performs one high-range operation between obtainSync and releaseSync. The header index selects
// the entry, whose paths setHLFEntry must have filled in before. An unlock returns 0 once the sync
// is held, whatever the host says.
int hlfHostLock(const rlOpenFile *open, const range &r) {
  const int index = open->ofFHdrIndex;
  if (index < 0 || index >= hlfSize || !hlfTable[index].hlfPath) {
    rlTrace("Bad file index %d (limit 0 to %d)\n", index, hlfSize - 1);
    return rlFail(RLERR_PARAM);
  }
  hlfEntry &e = hlfTable[index];
  switch (obtainSync(e)) {
    case SYNC_NOT_USED:
      rlTrace("_rlHLFHostLock: Not using HLD.  ");
      rlTrace("Return success as if the high lock operation was done.\n");
      return 0;
    case SYNC_FAILED: return rlFail(RLERR_SYSTEM);
    case SYNC_HELD: break;
  }
  int rc = 0;
  if (r.type == RL_HL_UNLOCK)
    unlockHLF(e, open, r);
  else
    rc = lockHLF(e, open, r);
  releaseSync();
  return rc;
}

// Whether another process holds the file with a whole-file lock.
int checkRestrictedOpen(int fd) {
  // Probes byte 0 with a write lock, which meets shared and exclusive locks alike. F_GETLK sets
  // nothing and passes over this process's own locks.
  const char *who = "_rlHostLock";
  rlTrace("%s: Check restricted open (full-file lock)\n", who);
  struct flock fl = lockRecord(F_WRLCK, 0, 1);
  if (hostFcntl(fd, F_GETLK, &fl) < 0) {
    rlTrace("%s: F_GETLK failed %d\n", who, errno);
    rlTrace("%s: Check failed!", who);
    rlTrace(" (not supported by FS?)\n");
    return rlFail(RLERR_SYSTEM);
  }
  // Only a lock from byte 0 with length 0 is a whole-file lock; an ordinary record lock that
  // happens to cover byte 0 does not restrict the open.
  if (fl.l_type != F_UNLCK && fl.l_start == 0 && fl.l_len == 0) {
    rlTrace("%s: File open is restricted, can't lock\n", who);
    return rlFail(RLERR_LOCKED);
  }
  return 0;
}

void traceRange(const char *part, bool set, const range &r) {
  if (!set) {
    rlTrace("\t%s (not set)\n", part);
    return;
  }
  const unsigned long s = r.start, n = static_cast<unsigned long>(r.length);
  rlTrace("\t%s %s from %lu (%#lx) for %lu (%#lx)\n", part, typeName(r.type), s, s, n, n);
}

// Failure value of the functions that answer 1 or 0, unlike rlFail, whose callers test for a
// negative result.
int hlfFail(int code) {
  rlockErr = code;
  return 0;
}

// Frees the one block behind all three strings through hlfPath. Closing the descriptor also drops
// every lock this process has on that high lock file.
void releaseEntry(hlfEntry &e) {
  free(e.hlfPath);
  if (e.fd >= 0) close(e.fd);
  e = hlfEntry{-1, 0, nullptr, nullptr, nullptr};
}

}  // namespace

// Splits the DOS range at 2^31, sets the low part on the file itself and the high part through
// hlfHostLock. Returns 1 when done, or 0 with rlockErr set. A failed host unlock is ignored, so an
// unlock with valid arguments returns 1.
int _rlHostLock(const rlOpenFile *open, uint32_t offset, uint32_t length, int type) {
  const char *who = "_rlHostLock";
  if (!open || (type != RL_HL_READ && type != RL_HL_WRITE && type != RL_HL_UNLOCK)) {
    rlockErr = RLERR_PARAM;
    return 0;
  }
  const int fd = open->ofFileDesc;
  rlTrace("%s(fdsc=%d lf=0x%x lc=0x%x lt=%d)\n", who, fd, offset, length, type);
  const uint64_t off = offset;
  uint64_t len = length;
  // Clips a range that runs past the 32-bit limit: offset 0xFFFFFFF0 with length 0x20 becomes
  // length 0x10. The sum is formed in 64 bits and cannot wrap.
  if (len != 0 && off + len - 1 > 0xFFFFFFFFULL) len = 0x100000000ULL - off;
  // With length 0 this is 0, so an open-ended range that starts below 2^31 goes to the low branch
  // alone, as an open-ended host lock on the file itself.
  const uint64_t last = len ? off + len - 1 : 0;

  range lo = {0, 0, type}, hi = {0, 0, type};
  bool hasLo = false, hasHi = false;
  if (off >= HIGH) {
    hi = {static_cast<uint32_t>(off - HIGH), len, type};
    hasHi = true;
  } else if (last >= HIGH) {
    // Offset 0x7FFFFFF0 with length 0x20 ends at 0x8000000F: the low part is 0x10 bytes from
    // 0x7FFFFFF0, the high part 0x10 bytes from 0 of the high lock file.
    hi = {0, last - HIGH + 1, type};
    lo = {static_cast<uint32_t>(off), HIGH - off, type};
    hasLo = hasHi = true;
  } else {
    lo = {static_cast<uint32_t>(off), len, type};
    hasLo = true;
  }
  rlTrace("%s:Requested host lock (from %lu for %lu) split into:\n", who,
          static_cast<unsigned long>(off), static_cast<unsigned long>(len));
  traceRange("LO", hasLo, lo);
  traceRange("HI", hasHi, hi);

  // A purely high range sets nothing on the file itself and would miss another process's
  // whole-file lock there, so it is looked for explicitly. A range with a low part runs into such
  // a lock by itself.
  if (!hasLo && type != RL_HL_UNLOCK && checkRestrictedOpen(fd) < 0) return 0;

  static bool nfsChecked;
  if (!nfsChecked) {
    nfsChecked = true;
    if (getenv("QPX_NO_NFS_LOCKS")) rlTrace("Disabling NFS locks\n");
  }

  bool loSet = false;
  if (hasLo) {
    rlTrace("%s: Setting low lock now...\n", who);
    if (setRange(fd, lo, who) == 0) {
      // Stays false when lockError accepts a refusal, so a later high failure does not undo a lock
      // that was never set.
      loSet = type != RL_HL_UNLOCK;
    } else if (type != RL_HL_UNLOCK) {
      const int code = lockError(errno, type);
      rlTrace("%s: Lock failed, errno=%d\n", who, errno);
      if (code) {
        rlTrace("%s: rlockErr=%d returning failure.\n", who, code);
        rlockErr = code;
        return 0;
      }
    }
  }
  if (hasHi) {
    rlTrace("%s: Setting high lock now...\n", who);
    if (hlfHostLock(open, hi) < 0 && type != RL_HL_UNLOCK) {
      const int code = rlockErr;
      rlTrace("%s: Hi-lock failed\n", who);
      // Both parts count as one lock: when the high part fails, the low part is released. The
      // error code was saved above because later calls may change rlockErr.
      if (loSet) setRange(fd, range{lo.start, lo.length, RL_HL_UNLOCK}, who);
      rlTrace("%s: rlockErr=%d returning failure.\n", who, code);
      rlockErr = code;
      return 0;
    }
  }
  rlTrace("%s: returning success\n", who);
  return 1;
}

// Binds a header index to the file's path and to the identity that names its high lock file. A
// null path just clears the entry. The path must be absolute.
int setHLFEntry(int headerIndex, const char *path, uint32_t identity) {
  if (!hlfTable) {
    if (_holdmon.nFHdr <= 0) return hlfFail(RLERR_PARAM);
    hlfTable = static_cast<hlfEntry *>(calloc(static_cast<size_t>(_holdmon.nFHdr), sizeof(hlfEntry)));
    if (!hlfTable) return hlfFail(RLERR_SYSTEM);
    hlfSize = _holdmon.nFHdr;
    // calloc leaves 0, which is a valid descriptor; without -1 here releaseEntry would close
    // descriptor 0 of the process.
    for (int i = 0; i < hlfSize; i++) hlfTable[i].fd = -1;
  }
  if (hlfSize != _holdmon.nFHdr) return hlfFail(RLERR_CORRUPT);
  if (headerIndex < 0 || headerIndex >= hlfSize) return hlfFail(RLERR_PARAM);
  hlfEntry &e = hlfTable[headerIndex];
  // The old entry goes before the new path is checked, so a call that fails from here on leaves
  // the entry empty.
  releaseEntry(e);
  if (!path) return 1;
  const char *slash = strrchr(path, '/');
  if (path[0] != '/' || !slash) return hlfFail(RLERR_PARAM);
  const int dirLen = static_cast<int>(slash - path + 1);
  const char *base = slash + 1;
  // Room for the directory with its slash, the lock directory, up to 8 hex digits of the 32-bit
  // identity, and the final null, which sizeof LOCK_DIR includes.
  const size_t hlfLen = static_cast<size_t>(dirLen) + sizeof LOCK_DIR + 8;
  const size_t syncLen = static_cast<size_t>(dirLen) + sizeof LOCK_DIR + sizeof SYNC_NAME;
  const size_t baseLen = strlen(base) + 1;
  char *block = static_cast<char *>(malloc(hlfLen + syncLen + baseLen));
  if (!block) return hlfFail(RLERR_SYSTEM);
  e.hlfPath = block;
  e.syncPath = block + hlfLen;
  e.baseName = e.syncPath + syncLen;
  // Path "/data/a.txt" with identity 0x1a2b gives "/data/.lock_dos_high/1a2b", the sync path
  // "/data/.lock_dos_high/lock_sync" and the base name "a.txt".
  snprintf(e.hlfPath, hlfLen, "%.*s%s%lx", dirLen, path, LOCK_DIR,
           static_cast<unsigned long>(identity));
  snprintf(e.syncPath, syncLen, "%.*s%s%s", dirLen, path, LOCK_DIR, SYNC_NAME);
  memcpy(e.baseName, base, baseLen);
  rlTrace("High byte table entry added at index %d:\n", headerIndex);
  rlTrace("\tHLF:\t'%s'\n", e.hlfPath);
  rlTrace("\tSync:\t'%s'\n", e.syncPath);
  rlTrace("\tReal:\t'%s'\n", e.baseName);
  return 1;
}

// Tells whether the entry was built for this very path; 0 also when the table is missing, its size
// no longer fits, or the path is null or relative.
int rlCheckHLFTable(int headerIndex, const char *path) {
  if (!hlfTable || hlfSize != _holdmon.nFHdr || headerIndex < 0 || headerIndex >= hlfSize)
    return 0;
  const hlfEntry &e = hlfTable[headerIndex];
  const char *slash = path ? strrchr(path, '/') : nullptr;
  if (!e.hlfPath || !slash || path[0] != '/') return 0;
  // The same name in another directory is another high-lock directory.
  const size_t dirLen = static_cast<size_t>(slash - path + 1);
  // The last test catches a directory that is only a prefix: "/a/x" matches the first 3 characters
  // of "/a/b/.lock_dos_high/lock_sync", but "b/" follows there instead of the lock directory.
  if (strcmp(slash + 1, e.baseName) != 0 || strncmp(path, e.syncPath, dirLen) != 0 ||
      strncmp(e.syncPath + dirLen, LOCK_DIR, sizeof LOCK_DIR - 1) != 0) {
    rlTrace("rlCheckHLFTable:  bad entry %d in HLF table\n", headerIndex);
    return 0;
  }
  return 1;
}

// Closes the open high lock files, which drops this process's locks on them. With the size back at
// 0 a second call does nothing, and setHLFEntry can build a new table.
void rlDropHLFTable() {
  for (int i = 0; i < hlfSize; i++) releaseEntry(hlfTable[i]);
  free(hlfTable);
  hlfTable = nullptr;
  hlfSize = 0;
}
