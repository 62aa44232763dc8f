// Opening, creating and closing the files of the virtual descriptor table.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "fs_print.h"
#include "fs_tmpfile.h"
#include "fs_wcache.h"
#include "fsio_monitor.h"
#include "names/name_map.h"
#include "request/dos_attr.h"
#include "request/dos_error.h"
#include "request/print_slots.h"
#include "request/server_util.h"
#include "rlock/rlock.h"
#include "vdesc_intern.h"
#include "vdesc_table.h"

namespace {

// Opens, creates and closes files for the descriptor table while keeping the count of host
// descriptors within its limit. open_file and create_file first make room, swapping a file out if
// needed, then open the path without truncating it and pass the descriptor to enter, which has
// add_file register it under the sharing rules. Contents are emptied only after that succeeds.
// Later failures are undone through close_file, which releases the cache, descriptor, locks and
// registration before the entry itself. Failures come back as negative codes.
constexpr mode_t MODE_READONLY = 0444;
constexpr mode_t MODE_NORMAL = 0666;
constexpr int REQ_FCB_OPEN = 4;

mode_t create_mode_of(int attrFlags) { return (attrFlags & 1) ? MODE_READONLY : MODE_NORMAL; }

// A host descriptor for one more open: the least recently used file is
// swapped out when the table holds its limit.
bool room_for_descriptor() {
  // The argument -1 excludes no entry. When nothing can be swapped, oldest_swappable returns -1,
  // which swap_out rejects as out of range, so the result is false.
  return desc_used < maxUDesc || swap_out(oldest_swappable(-1)) >= 0;
}

// An FCB open of the path that the same DOS process made before.
int reusable_fcb_open(const char *path, int dosPid) {
  const char *full = make_fullpath(path, cwd_get());
  if (full == nullptr) return -1;
  for (int i = 0; i < vf_entries(); i++) {
    vfEntry &e = vfCache[i];
    if ((e.flags & (FF_INUSE | FF_REUSE)) != (FF_INUSE | FF_REUSE) || e.dosPid != dosPid ||
        e.session != getMyPid() || strcmp(e.path, full) != 0)
      continue;
    struct stat st;
    // The name alone is not enough: if the path now leads to another inode, the file was replaced
    // and the entry must not be handed out again.
    if (stat(full, &st) == 0 && st.st_ino == e.inode) {
      e.lastUse = static_cast<int32_t>(time(nullptr));
      vf_log("open_file found in cache %d\n", i);
      return i;
    }
    vf_log("Invalid entry in file cache: idx: %d  name: %s\n", i, e.path);
  }
  return -1;
}

void mark_fcb(int vDesc) {
  vfEntry &e = vfCache[vDesc];
  e.flags |= FF_EPHEM;
  // With the default limit of 5, opens made while the count is 0 to 4 stay findable by name. One
  // made at 5 gets FF_EPHEM alone, which lets oldest_ephem offer it for reclaiming when the table
  // is full.
  if (vf_fcb_count < vf_fcb_limit) e.flags |= FF_REUSE;
  vf_fcb_count++;
}

// The mapping link and the special attributes of a new file; false when
// either could not be recorded for lack of space.
bool record_new_file(int fd, const char *path, int attrFlags) {
  // Only a full disk or an exhausted quota fails the open here; other link errors are tolerated.
  if (map_style() == MAP_LINKED && map_link_on_open(path) != 0 &&
      (errno == ENOSPC || errno == EDQUOT))
    return false;
  struct stat st;
  if (fstat(fd, &st) != 0) return true;
  uint64_t dev = st.st_dev;
  // The device number is passed as two 32-bit halves, low half first.
  return set_spec_attr(static_cast<uint32_t>(dev), static_cast<uint32_t>(dev >> 32),
                       static_cast<uint32_t>(st.st_ino), static_cast<uint8_t>(attrFlags)) != 0;
}

// Counts a freshly opened descriptor and enters it.
int enter(int fd, const char *path, int mode, int share, int dosPid, int flags) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = errno;
    // close may change errno, so the fstat error is put back afterwards.
    close(fd);
    errno = err;
    return -RESP_ACCESS_DENIED;
  }
  // Counted before add_file, which closes fd itself on failure. The error branch therefore only
  // takes the count back and must not close again.
  desc_used++;
  int v = add_file(fd, path, mode, share, &st, dosPid, flags);
  if (v < 0) {
    desc_used--;
    errno = rlockErr;
  }
  return v;
}

}  // namespace

int open_file(const char *path, int mode, int share, int dosPid, int request, int attrFlags) {
  vf_log("open_file: \"%s\"; mode: %d; pid: %d; req: %d\n", path, mode, dosPid, request);
  if (request == REQ_FCB_OPEN) {
    int v = reusable_fcb_open(path, dosPid);
    if (v >= 0) return v;
  }
  vf_log("open_file: desc_used = %d\n", desc_used);
  if (!room_for_descriptor()) {
    vf_log("open_file: Nothing swappable\n");
    return -RESP_TOO_MANY_FILES;
  }
  // The low three bits ask for the best access available: they become read-write if the path is
  // writable and read-only otherwise. The remaining mode bits are kept.
  if ((mode & 7) == VF_ACCESS_BEST)
    mode = (mode & ~7) | (access(path, W_OK) == 0 ? O_RDWR : O_RDONLY);
  struct stat before;
  // Noted before the open, because afterwards a file just made by O_CREAT looks the same as an old
  // one. Only an old one needs truncating.
  bool existed = stat(path, &before) == 0;
  int flags = mode & ~O_TRUNC;
  vf_log("open_file: open(%s, %d, %d)\n", path, flags, static_cast<int>(create_mode_of(attrFlags)));
  int fd = open_retry(path, flags, create_mode_of(attrFlags));
  if (fd < 0) {
    vf_log("open_file: can't open (%d)\n", errno);
    return -RESP_ACCESS_DENIED;
  }
  int v = enter(fd, path, mode, share, dosPid, request == REQ_QPX_DELETE ? AF_DELETE_TRIAL : 0);
  if (v < 0) return v;
  // Truncation waits for the sharing check, so that a refused open leaves the
  // contents intact.
  if (existed && (mode & O_TRUNC)) {
    // A second, short-lived descriptor does the truncation, since the table's own may have been
    // opened without write access.
    int t = open_retry(path, O_WRONLY | O_TRUNC, 0);
    if (t < 0) {
      vf_log("open_file: can't truncate (%d)\n", errno);
      // An inode number of 0 skips the inode check; close_file then undoes the registration, the
      // entry and the descriptor count together.
      close_file(v, 0);
      return -RESP_ACCESS_DENIED;
    }
    close(t);
  }
  if ((mode & O_CREAT) && !record_new_file(vfCache[v].uDesc, path, attrFlags)) {
    close_file(v, 0);
    return -RESP_INSUFFICIENT_MEMORY;
  }
  if (request == REQ_FCB_OPEN) mark_fcb(v);
  vf_log("open_file: vDesc: %d; uDesc: %d\n", v, vfCache[v].uDesc);
  return v;
}

int create_file(const char *path, int openMode, int dosPid, int isTemp, int attrFlags,
                int createMode) {
  vf_log("create_file: \"%s\"; openMode: %d; pid: %d; reqMode: %d\n", path, openMode, dosPid,
         createMode);
  if (!room_for_descriptor()) {
    vf_log("create_file: nothing swappable\n");
    return -RESP_TOO_MANY_FILES;
  }
  // A create-new never opens a file that appeared since the handler looked.
  int excl = createMode == CREATE_MODE_NEW ? O_EXCL : 0;
  int fd = open_retry(path, O_RDWR | O_CREAT | excl, create_mode_of(attrFlags));
  if (fd < 0) {
    // With O_CREAT a missing file is no error, so ENOENT usually means that a directory in the
    // path is missing. ENOTDIR reports it as a path problem.
    if (errno == ENOENT) errno = ENOTDIR;
    vf_log("create_file: can't create %s (%d)\n", path, errno);
    uint8_t res = RESP_ACCESS_DENIED;
    dos_error(&res, REQ_QPX_CREATE, path);
    return -res;
  }
  // Temporary files and redirected temporary files are removed when the
  // session ends.
  int flags = (isTemp ? AF_NOREG | AF_UNLINK_EXIT : 0) |
              (createMode == CREATE_MODE_UNIQUE ? AF_UNLINK_EXIT : 0);
  int v = enter(fd, path, openMode, 0, dosPid, flags);
  if (v < 0) return v;
  vfEntry &e = vfCache[v];
  if (!record_new_file(e.uDesc, path, attrFlags)) {
    close_file(v, 0);
    return -RESP_INSUFFICIENT_MEMORY;
  }
  // Only a create that the sharing rules allowed empties the file.
  if (ftruncate(e.uDesc, 0) != 0) {
    close_file(v, 0);
    return -RESP_ACCESS_DENIED;
  }
  struct stat st;
  // Truncating can move the modification time past the one add_file stored, so it is read again.
  if (fstat(e.uDesc, &st) == 0) e.mtime = static_cast<int32_t>(st.st_mtime);
  if (createMode == CREATE_MODE_FCB) mark_fcb(v);
  return v;
}

int close_file(int vDesc, int inum) {
  if (!vf_valid(vDesc)) {
    vf_log("close-file: vDesc %d is out of range\n", vDesc);
    return -2;
  }
  vfEntry &e = vfCache[vDesc];
  if (e.flags & FF_PRESET) {
    vf_log("close_file: vDesc %d is preset.\n", vDesc);
    return -2;
  }
  // Callers may pass the low 16 bits of the inode to prove that they mean this file: inode 0x12345
  // is matched by 0x2345. A mismatch suggests a stale descriptor whose entry now serves another
  // file.
  if (!(e.flags & FF_INUSE) || (inum != 0 && inum != static_cast<int>(e.inode & 0xFFFF))) {
    vf_log("close_file: vDesc %d iNum mis-match %d:%d\n", vDesc, inum,
           static_cast<int>(e.inode & 0xFFFF));
    return -2;
  }
  // A failed write-out changes only the result. The close still runs to its end, so the entry is
  // freed even when an error is returned.
  int result = vDesc;
  // A swapped-out entry holds no host descriptor, and swap_out has already lowered desc_used for
  // it.
  if (e.uDesc >= 0) {
    // Cached data has to be written while the descriptor is still open.
    if (!cacheRelease(e.uDesc))
      result = errno == ENOSPC || errno == EDQUOT ? -RESP_DISK_FULL : -RESP_ACCESS_DENIED;
    struct stat st;
    if (fstat(e.uDesc, &st) == 0) e.mtime = static_cast<int32_t>(st.st_mtime);
    desc_used--;
    close(e.uDesc);
    vf_log("close_file: vDesc %d closed %d\n", vDesc, e.uDesc);
    e.uDesc = -1;
  }
  bool registered = !(e.flags & FF_NOTREG) && e.openIndex >= 0;
  if (registered) {
    vf_log("close_file: shareIndex %d\n", e.openIndex);
    clearOFileDesc(e.openIndex);
  }
  if (!(e.flags & FF_NOLOCK)) {
    vf_log("close_file: restoring locks: dosPid %u\n", e.dosPid);
    // Locks are found through the open's index, so they go before rmvOpen gives that index up.
    rmvOpenLocks(e.openIndex, e.dosPid, static_cast<int>(e.hostLock));
    e.lockCount = 0;
  }
  if (registered) {
    vf_log("close_file: removing open from global open file table\n");
    rmvOpen(e.openIndex, static_cast<int>(e.hostLock));
  }
  // Comes last because it clears the index, process id and lock setting used by the steps above.
  delete_file(vDesc);
  return result;
}

void close_all() {
  vf_log("close_all\n");
  // Presets are visited too, but close_file refuses them, so the standard descriptors stay open.
  for (int i = 0; i < vf_entries(); i++)
    if (vfCache[i].flags & FF_INUSE) close_file(i, 0);
}

void close_pid_files(int dosPid) {
  for (int i = 0; i < vf_entries(); i++)
    if ((vfCache[i].flags & FF_INUSE) && vfCache[i].dosPid == dosPid) close_file(i, 0);
}

void unlink_exiting() {
  vexal_cleanup();
  finish_print_slots();
  vf_log("unlink exiting: desc_used = %d\n", desc_used);
  for (int i = 0; i < vf_entries(); i++) {
    vfEntry &e = vfCache[i];
    if ((e.flags & (FF_INUSE | FF_UNLINK_EXIT | FF_PRESET)) != (FF_INUSE | FF_UNLINK_EXIT)) continue;
    // A first byte of 0xFF is the mark del_fname leaves on a name already deleted; there is
    // nothing to unlink then. The unlink comes before close_file, which frees the path.
    if (static_cast<unsigned char>(e.path[0]) != 0xFF) unlink(e.path);
    close_file(i, 0);
  }
  private_tmp_cleanup();
}
