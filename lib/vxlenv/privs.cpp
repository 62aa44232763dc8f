// Giving up set-user-id privileges, and opening per-user files as the real user.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "vxlenv.h"

namespace {

bool dropped_for_good;

// Ends the process, so no caller goes on with ids it meant to give up.
[[noreturn]] void privilege_drop_failed(const char *what) {
  fprintf(stderr, "release_privs: cannot give up privileges (%s): %s\n", what, strerror(errno));
  _exit(1);
}

// Clears the supplementary groups while root can still be taken back (effective
// or saved uid 0, or run by root); a process without that cannot change them.
void drop_groups() {
  uid_t ruid, euid, suid;
  if (getresuid(&ruid, &euid, &suid) != 0) privilege_drop_failed("getresuid");
  if (ruid != 0 && euid != 0 && suid != 0) return;
  // setgroups needs effective root. With ids real 1000, effective 1000, saved 0, this raises the
  // effective one to 0 first.
  if (euid != 0 && setresuid(static_cast<uid_t>(-1), 0, static_cast<uid_t>(-1)) != 0)
    privilege_drop_failed("setresuid");
  if (setgroups(0, nullptr) != 0) privilege_drop_failed("setgroups");
}

// The order matters: groups, then group ids, then user ids. Changing the user ids first would give
// up the root rights the other two steps may need.
void drop_forever() {
  uid_t uid = getuid();
  gid_t gid = getgid();
  drop_groups();
  if (setresgid(gid, gid, gid) != 0) privilege_drop_failed("setresgid");
  if (setresuid(uid, uid, uid) != 0) privilege_drop_failed("setresuid");
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0)
    privilege_drop_failed("getresuid");
  // A leftover saved id could be switched back to later, so all six ids are read back and
  // compared.
  if (ruid != uid || euid != uid || suid != uid || rgid != gid || egid != gid || sgid != gid) {
    errno = EPERM;
    privilege_drop_failed("ids left behind");
  }
}

// The -1 arguments leave the real and saved ids alone, so this drop can be undone, unlike
// drop_forever.
void drop_effective() {
  uid_t uid = getuid();
  gid_t gid = getgid();
  if (setresgid(static_cast<gid_t>(-1), gid, static_cast<gid_t>(-1)) != 0)
    privilege_drop_failed("setresgid");
  if (setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) != 0)
    privilege_drop_failed("setresuid");
  if (geteuid() != uid || getegid() != gid) {
    errno = EPERM;
    privilege_drop_failed("effective ids left behind");
  }
}

// While alive, the effective ids are the real ones.
struct asRealUser {
  uid_t saved_euid = geteuid();
  gid_t saved_egid = getegid();
  bool switched = false;
  bool ok = true;

  asRealUser() {
    if (saved_euid == getuid() && saved_egid == getgid()) return;
    // Set before the calls, so the destructor also restores the group id when only the user id
    // switch failed.
    switched = true;
    if (setresgid(static_cast<gid_t>(-1), getgid(), static_cast<gid_t>(-1)) != 0 ||
        setresuid(static_cast<uid_t>(-1), getuid(), static_cast<uid_t>(-1)) != 0)
      ok = false;
  }
  ~asRealUser() {
    if (!switched) return;
    // The destructor runs after the caller's return value is set; its own calls must not replace
    // the errno that goes with it.
    int saved_errno = errno;
    // The reverse of the constructor's order: the regained effective uid may be what permits the
    // group change.
    if (setresuid(static_cast<uid_t>(-1), saved_euid, static_cast<uid_t>(-1)) != 0 ||
        setresgid(static_cast<gid_t>(-1), saved_egid, static_cast<gid_t>(-1)) != 0)
      fprintf(stderr, "vexal_open_user_file: cannot restore the effective ids\n");
    errno = saved_errno;
  }
};

}  // namespace

void release_privs(int mode) {
  if (dropped_for_good) return;
  if (mode == RELEASE_PRIVS_FOREVER) {
    dropped_for_good = true;
    drop_forever();
  } else {
    drop_effective();
  }
}

int vexal_open_user_file(const char *path, int flags, bool *created) {
  *created = false;
  asRealUser as_user;
  if (!as_user.ok) {
    errno = EPERM;
    return -1;
  }
  // O_TRUNC is held back until the file has passed the checks below. O_NOFOLLOW refuses a symbolic
  // link as last component, and O_NONBLOCK keeps the open from hanging on a FIFO.
  int base = (flags & ~(O_CREAT | O_EXCL | O_TRUNC)) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  // Exclusive creation comes first because its success tells that the file is new; only EEXIST
  // leads to a plain open. A missing file is created even without O_CREAT in flags.
  int fd = open(path, base | O_CREAT | O_EXCL, 0600);
  bool made = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = open(path, base);
  if (fd < 0) return -1;
  struct stat st;
  // Checked on the descriptor, not the path, so the answer holds for the very file that was
  // opened.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
    close(fd);
    errno = EPERM;
    return -1;
  }
  if ((made && fchown(fd, getuid(), getgid()) != 0) ||
      ((flags & O_TRUNC) && !made && ftruncate(fd, 0) != 0)) {
    int e = errno;
    close(fd);
    errno = e;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  *created = made;
  return fd;
}

int vexal_move_user_file(const char *path, const char *to) {
  asRealUser as_user;
  if (!as_user.ok) {
    errno = EPERM;
    return -1;
  }
  // A missing target is fine; another unlink failure stops here with the source still in place.
  if (unlink(to) != 0 && errno != ENOENT) return -1;
  return rename(path, to);
}
