// Opening, locking and closing a unit's path.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/mon_state.h"
#include "device_ops.h"
#include "disk_unit.h"
#include "io/vdesc_table.h"

namespace {

// Takes a unit from its path to an open, measured and locked descriptor, and back. dosfs_initdev
// opens the path with the fall-backs of open_unit, counts the descriptor in desc_used, has
// dosfs_resetdev determine the geometry and then locks the partition's bytes through dosfs_lock.
// The order matters: the lock range comes from the geometry, and the failure paths after the open
// rely on the descriptor being counted already.
constexpr int FLOPPY_MSG_THRESHOLD = 15;

// A successful open clears d_open_errno and so ends the waiting. The unsigned difference stays
// right when the clock wraps, and a cd_retry of 0 turns the waiting off.
bool cd_open_recently_failed(const dosfs_dev *u) {
  if (!(u->d_flags & DF_CDROM) || u->d_open_errno == 0) return false;
  return dosfs_now() - u->d_open_fail_time < uint32_t(dosfs_settings.cd_retry);
}

int open_path(const char *path, int flags) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC | O_LARGEFILE);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool readonly_retry(int err) { return err == EACCES || err == EROFS || err == ETXTBSY; }

// The open with its fall-backs: read-only where writing is refused, one
// descriptor of the file server given up when the process has none left.
int open_unit(dosfs_dev *u, int flags) {
  bool swapped = false;
  for (;;) {
    int fd = open_path(u->d_name, flags);
    if (fd >= 0) return fd;
    int err = errno;
    if (readonly_retry(err) && (flags & O_ACCMODE) == O_RDWR) {
      flags = (flags & ~O_ACCMODE) | O_RDONLY;
      if (!(u->d_flags & DF_PHYSFLOPPY)) flags &= ~O_EXCL;
      // Lets the caller see that writing was refused. dosfs_close_uncounted takes the flag away
      // again unless the unit is permanently read-only.
      u->d_flags |= DF_READONLY;
      continue;
    }
    if ((err == ENFILE || err == EMFILE) && !swapped) {
      swapped = true;
      if (swap_out(oldest_swappable(-1)) >= 0) continue;
    } else if (err == ENFILE || err == EMFILE) {
      mon_log(MON_LOG_DISK, "dosfs_initdev: swapping out old file didn't help opening %s.\n", u->d_name);
    }
    // Swapping and logging may change errno, so the open's own error is put back for dosfs_initdev
    // to record.
    errno = err;
    return -1;
  }
}

}  // namespace

// Returns 0 on success and 1 on failure. The unit has to be closed beforehand, since d_fd is
// overwritten. OPEN_NO_RESET skips the geometry, and OPEN_RESET_LENIENT keeps the unit open even
// if finding it fails.
int dosfs_initdev(dosfs_dev *u, int reset) {
  if (cd_open_recently_failed(u)) {
    mon_log(MON_LOG_DISK, "Simulate a CD initdev fail\n");
    return 1;
  }
  u->d_init_status = DSTAT_NOT_READY;
  if (u->d_name[0] == '\0') return 1;
  u->d_flags &= DF_KEPT_AT_OPEN;
  u->d_file_pos = -1;
  if (u->d_flags & DF_CDROM) u->d_flags |= DF_CD_UNIT;
  if (u->d_flags & DF_FLOPPY) dosfs_examine_floppy(u);

  bool phys = u->d_flags & DF_PHYSFLOPPY;
  int flags = (u->d_flags & DF_READONLY) ? O_RDONLY : O_RDWR;
  if ((u->d_flags & DF_EXCLUSIVE) || (phys && !(u->d_flags & DF_FORMAT_DEV))) flags |= O_EXCL;
  if (phys && !floppy_drive_present(u)) {
    u->d_init_status = DSTAT_ABSENT;
    return 1;
  }
  int fd = open_unit(u, flags);
  if (fd < 0) {
    u->d_open_errno = uint32_t(errno);
    u->d_open_fail_time = dosfs_now();
    if (errno == ENOENT && (u->d_flags & DF_FLOPPY) && !phys) u->d_init_status = DSTAT_ABSENT;
    mon_log(MON_LOG_DISK, "dosfs_initdev: open %s failed, errno %d\n", u->d_name, errno);
    return 1;
  }
  u->d_fd = fd;
  u->d_open_errno = 0;
  if (phys) disk_ops->set_msg_threshold(fd, FLOPPY_MSG_THRESHOLD);
  if (u->d_flags & DF_CDROM) disk_ops->lock_door(fd, 0);
  desc_used++;
  u->d_access_time = dosfs_now();
  mon_log(MON_LOG_DISK, "dosfs_initdev: %s fd %d flags 0x%x\n", u->d_name, fd, u->d_flags);

  if (reset != OPEN_NO_RESET && dosfs_resetdev(u) != 0 && reset != OPEN_RESET_LENIENT) {
    dosfs_closedev(u);
    // Set after dosfs_closedev, which would otherwise clear the status to 0.
    u->d_init_status = DSTAT_BAD_GEOMETRY;
    return 1;
  }
  if (dosfs_lock(u, (u->d_flags & DF_EXCLUSIVE) ? LOCK_EXCLUSIVE : LOCK_SHARED) != 0) {
    mon_log(MON_LOG_DISK, "dosfs_initdev: dosfs_lock failed\n");
    u->d_init_status = DSTAT_NOT_READY;
    return 1;
  }
  return 0;
}

// Tries the lock without waiting. A refusal also closes the unit, except with LOCK_WRITE_CHECK,
// which leaves it open.
int dosfs_lock(dosfs_dev *u, int mode) {
  if (u->d_fd < 0) return 1;
  int access = fcntl(u->d_fd, F_GETFL) & O_ACCMODE;
  struct flock64 lock = {};
  // A descriptor open only for reading can hold a read lock alone.
  lock.l_type = mode != LOCK_SHARED && access != O_RDONLY ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = off64_t(u->d_data_offset);
  // A partition of 8192 sectors locks 8192 * 512 = 4194304 bytes. To fcntl a length of 0 means
  // everything from l_start on.
  lock.l_len = off64_t(u->d_part_length) * DOSFS_SECTOR;
  if (fcntl(u->d_fd, F_SETLK64, &lock) == 0) {
    u->d_flags |= DF_LOCKED;
    return 0;
  }
  mon_log(MON_LOG_DISK, "dosfs_lock: %s bytes %llu+%llu: errno %d\n", u->d_name,
          static_cast<unsigned long long>(lock.l_start), static_cast<unsigned long long>(lock.l_len), errno);
  if (mode != LOCK_WRITE_CHECK) dosfs_closedev(u);
  return 1;
}

// The count drops only for an open descriptor, so closing a closed unit is harmless.
void dosfs_closedev(dosfs_dev *u) {
  if (u->d_fd >= 0) desc_used--;
  dosfs_close_uncounted(u);
}

// Leaves desc_used alone, so a caller with an open unit must settle the count itself.
void dosfs_close_uncounted(dosfs_dev *u) {
  if (u->d_fd >= 0) close(u->d_fd);
  u->d_fd = -1;
  u->d_init_status = 0;
  u->d_file_pos = -1;
  u->d_flags &= ~DF_LOCKED;
  if (!(u->d_flags & DF_PERM_READONLY)) u->d_flags &= ~DF_READONLY;
}
