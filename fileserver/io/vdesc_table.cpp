// Entries of the virtual descriptor table: start-up, entering and freeing,
// swapping out and in, and the bookkeeping calls of the other handlers.
#include "vdesc_table.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "fs_wcache.h"
#include "fsio_monitor.h"
#include "kmf.h"
#include "request/qpx_log.h"
#include "request/server_util.h"
#include "rlock/rlock.h"
#include "vdesc_intern.h"
#include "vxlenv.h"
#include "vxllog.h"

// Lets more files be open at once than the host has descriptors for. Each entry keeps a file's
// path, access mode, inode and offset, so swap_out can close its host descriptor and swap_in can
// reopen it where it stood. add_file fills entries and delete_file clears them, while in_cache and
// desc_used track used entries and open host descriptors and must move with every such change.
// vfInit has to run first; until then vf_valid rejects each index and the table walks find
// nothing.
vfEntry *vfCache;
int vfCacheSize = VF_CACHE_DEFAULT;
// Ceiling for desc_used; vfInit lowers it when the host allows fewer.
int maxUDesc = VF_CACHE_DEFAULT;
int in_cache;
// Swapped-out entries are not counted here, though in_cache still includes them.
int desc_used;
// Copied into each entry by add_file, so that later lock calls on a file use the setting in force
// when it was opened.
int vf_host_lock;
int vf_fcb_limit = VF_FCB_DEFAULT;
int vf_fcb_count;

namespace {

constexpr int HOST_RESERVED_DESCS = 6;
constexpr int PRESET_COUNT = 3;
constexpr char PRESET_PATH[] = "/dev/tty";
constexpr mode_t OWNER_WRITE = 0200;

void clear_entry(vfEntry *e) {
  memset(e, 0, sizeof *e);
  // Zero is a valid descriptor and a valid index, so "none" has to be -1. The path is not freed
  // here; that is left to the caller.
  e->uDesc = -1;
  e->openIndex = -1;
}

int access_flags(int access) {
  switch (access & FF_ACCESS) {
    case O_WRONLY: return FF_WRITEABLE;
    case O_RDWR: return FF_READABLE | FF_WRITEABLE;
  }
  return FF_READABLE;
}

// The first free entry, or one reclaimed from an FCB open when the table is
// full; -1 with rlockErr set.
int free_entry() {
  // Only FCB opens that are no longer findable by name may be given up for a new file. Ordinary
  // opens are not closed to make room.
  if (in_cache >= vfCacheSize) {
    int v = oldest_ephem();
    if (v < 0) {
      rlockErr = EMFILE;
      return -1;
    }
    if (close_file(v, 0) < 0) {
      rlockErr = errno != 0 ? errno : EMFILE;
      return -1;
    }
  }
  for (int i = 0; i < vf_entries(); i++)
    if (vfCache[i].flags == 0) return i;
  vf_log("add_file: out of entries\n");
  rlockErr = ENOMEM;
  return -1;
}

void log_refusal() {
  vf_log("add_file: OPEN DISALLOWED: rlockErr = %d\n", rlockErr);
  // errno is read here while it may still hold the cause of the refusal, so this runs before any
  // space notice.
  if (rlockErr == RLERR_LOCKSET && errno == ENOSPC)
    vf_log("Failure probably due to being out of semaphore undo structures\n");
  if (rlockErr >= RLERR_FULL_OPEN && rlockErr <= RLERR_FULL_LOCK) noSpaceNotify(rlockErr);
}

// Opens the entry's path again with its access mode.
int reopen(const vfEntry *e) {
  vf_log("swap_in: open(%s, %d)\n", e->path, e->flags & FF_ACCESS);
  // Only the access bits are passed, so reopening does not create a file that has since been
  // removed.
  return open_retry(e->path, e->flags & FF_ACCESS, 0);
}

}  // namespace

void vf_log(const char *format, ...) {
  // Tested first, so a disabled log costs no formatting.
  if (!(dbgEnable & VF_LOG)) return;
  va_list args;
  va_start(args, format);
  char line[PATH_MAX + 256];
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // The finished line goes through "%s" because a path in it may contain percent signs. Lines
  // longer than the buffer are cut off.
  debug_printf("%s", line);
}

int open_retry(const char *path, int flags, mode_t mode) {
  int fd;
  do fd = open(path, flags, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

// Only the index is checked. The entry may still be free, so callers that need an open file test
// its flags as well.
bool vf_valid(int vDesc) { return vDesc >= 0 && vDesc < vfCacheSize && vfCache != nullptr; }

void vfInit() {
  const char *fcb = getenv("VFFCB");
  // Text that is not a number, zero and negative values leave the default limit in place.
  if (fcb != nullptr && atoi(fcb) > 0) vf_fcb_limit = atoi(fcb);
  long host_max = get_open_max() - HOST_RESERVED_DESCS;
  // A host maximum of 64 leaves 58 for the table; one of 1024 leaves the default of 126 unchanged.
  if (host_max > 0 && host_max < maxUDesc) maxUDesc = static_cast<int>(host_max);
  free(vfCache);
  vfCache = static_cast<vfEntry *>(calloc(static_cast<size_t>(vfCacheSize), sizeof(vfEntry)));
  if (vfCache == nullptr) {
    char text[256];
    kmf_format_string(text, sizeof text,
                      get_message_default("VFILE_NOMEM",
                                          "Unable to allocate memory for %1 objects, %2 bytes each\n"),
                      "%d%d", vfCacheSize, static_cast<int>(sizeof(vfEntry)));
    print_fatal(text);
  }
  for (int i = 0; i < vf_entries(); i++) clear_entry(&vfCache[i]);
  in_cache = 0;
  desc_used = 0;
  vf_fcb_count = 0;
  // Runs after the counters are reset, because each preset raises them. Entries 0 to 2 stand for
  // the host's descriptors of the same numbers.
  for (int n = 0; n < PRESET_COUNT; n++) vfPreset(n, n, PRESET_PATH);
}

void vfPreset(int vDesc, int uDesc, const char *path) {
  struct stat st;
  // A standard descriptor that is closed at start-up fails fstat, and its entry stays free.
  if (!vf_valid(vDesc) || fstat(uDesc, &st) != 0) return;
  vf_log("vfPreset: adding %s to vfCache: vDesc %d  uDesc %d\n", path, vDesc, uDesc);
  vfEntry *e = &vfCache[vDesc];
  clear_entry(e);
  int fl = fcntl(uDesc, F_GETFL);
  int access = fl < 0 ? O_RDONLY : fl & O_ACCMODE;
  // FF_PRESET keeps the entry from being swapped out or closed by close_file, and FF_NOLOCK keeps
  // record locks off it.
  e->flags = static_cast<uint16_t>(FF_INUSE | FF_PRESET | FF_NOLOCK | access | access_flags(access));
  e->uDesc = static_cast<int16_t>(uDesc);
  e->dosPid = 0xFFFF;
  e->inode = static_cast<uint32_t>(st.st_ino);
  e->path = const_cast<char *>(path);  // presets keep the caller's text
  e->fileMode = st.st_mode;
  e->session = getMyPid();
  in_cache++;
  desc_used++;
}

int add_file(int uDesc, const char *path, int mode, int share, const struct stat *st, int dosPid,
             int flags) {
  vf_log("add_file: udesc: %d \"%s\" md: %#x  i: %d pid: %d flags: %d\n", uDesc, path, mode,
         static_cast<int>(st->st_ino), dosPid, flags);
  // free_entry sets rlockErr itself when it fails, so only the later failures need to set it.
  int v = free_entry();
  const char *full = v < 0 ? nullptr : make_fullpath(path, cwd_get());
  char *copy = full == nullptr ? nullptr : strdup(full);
  if (copy == nullptr) {
    if (v >= 0) rlockErr = ENOMEM;
    // add_file owns uDesc from the start and closes it on failure; the caller corrects desc_used.
    close(uDesc);
    return -RESP_TOO_MANY_FILES;
  }
  vfEntry *e = &vfCache[v];
  clear_entry(e);
  bool notreg = (flags & AF_NOREG) || share == -1;
  e->uDesc = static_cast<int16_t>(uDesc);
  e->lastUse = static_cast<int32_t>(time(nullptr));
  e->dosPid = static_cast<uint16_t>(dosPid);
  e->inode = static_cast<uint32_t>(st->st_ino);
  e->flags = static_cast<uint16_t>(FF_INUSE | (mode & FF_ACCESS) | (notreg ? FF_NOTREG : 0) |
                                   ((flags & AF_UNLINK_EXIT) ? FF_UNLINK_EXIT : 0));
  e->share = static_cast<uint16_t>(notreg ? 0 : share);
  e->mtime = static_cast<int32_t>(st->st_mtime);
  e->fileMode = st->st_mode;
  e->path = copy;
  e->session = getMyPid();
  e->hostLock = static_cast<uint32_t>(vf_host_lock);

  int access = mode & FF_ACCESS;
  if (!notreg) {
    // Sharing mode and access share one value: share 2 with mode 2 gives 0x22. access goes by
    // address because addOpen may change it, which is handled further down.
    int index = addOpen(uDesc, st, e->session, dosPid, &access, share << 4 | (mode & 15),
                        (flags & AF_DELETE_TRIAL) ? 1 : 0, copy, vf_host_lock);
    if (index == -1) {
      close(uDesc);
      free(copy);
      // The entry is not yet in in_cache, so it is cleared directly; delete_file would lower the
      // count wrongly.
      clear_entry(e);
      log_refusal();
      return -RESP_SHARE_VIOLATION;
    }
    e->openIndex = static_cast<int16_t>(index);
  }
  in_cache++;  // counted now, so that a failure below frees it through delete_file
  if (notreg || share == 7) e->flags |= FF_NOLOCK;
  // The sharing check settled on another access than the one asked for, so the file is opened
  // again to match. Unregistered files skip addOpen and so do not get here.
  if (access != (mode & FF_ACCESS)) {
    close(uDesc);
    uDesc = open_retry(copy, access, 0);
    if (uDesc < 0) {
      rlockErr = errno;
      rmvOpen(e->openIndex, vf_host_lock);
      // The old descriptor is already closed, so only the registration and the entry remain to be
      // undone.
      delete_file(v);
      return -RESP_ACCESS_DENIED;
    }
    e->uDesc = static_cast<int16_t>(uDesc);
    e->flags = static_cast<uint16_t>((e->flags & ~FF_ACCESS) | access);
  }
  int rc;
  // Keeps the descriptor from passing to programs the server starts.
  do rc = fcntl(uDesc, F_SETFD, FD_CLOEXEC);
  while (rc < 0 && errno == EINTR);
  e->flags |= static_cast<uint16_t>(access_flags(access));
  vf_log("ADD_FILE: added %d; in_cache: %d\n", v, in_cache);
  return v;
}

// Frees the entry only. The host descriptor, locks and registration must be released beforehand,
// as close_file does, since their numbers are lost here.
void delete_file(int vDesc) {
  if (!vf_valid(vDesc)) {
    vf_log("delete_file: %d out of range\n", vDesc);
    return;
  }
  vfEntry *e = &vfCache[vDesc];
  if (!(e->flags & FF_INUSE)) {
    vf_log("delete_file: %d not in use\n", vDesc);
    return;
  }
  if (e->flags & FF_EPHEM) vf_fcb_count--;
  // A preset's path belongs to whoever called vfPreset.
  if (!(e->flags & FF_PRESET)) free(e->path);
  clear_entry(e);
  in_cache--;
  vf_log("delete_file: %d; in_cache: %d\n", vDesc, in_cache);
}

// Least recently used entry among those that pass the test.
template <typename Test>
static int oldest(Test test) {
  int best = -1;
  for (int i = 0; i < vf_entries(); i++) {
    const vfEntry &e = vfCache[i];
    // The strict comparison gives ties to the lower index, which matters because times are kept in
    // whole seconds.
    if ((e.flags & FF_INUSE) && test(i, e) && (best < 0 || e.lastUse < vfCache[best].lastUse))
      best = i;
  }
  return best;
}

int oldest_swappable(int exclude) {
  int v = oldest([exclude](int i, const vfEntry &e) {
    // Entries with locks must keep their descriptor, and those already swapped out have none to
    // give up.
    return i != exclude && e.lockCount == 0 && !(e.flags & (FF_SWAPPED | FF_PRESET));
  });
  vf_log("oldest_swappable(%d) ==> %d\n", exclude, v);
  return v;
}

int oldest_ephem() {
  // FF_EPHEM without FF_REUSE marks an FCB open made beyond the findable limit.
  int v = oldest([](int, const vfEntry &e) { return (e.flags & (FF_EPHEM | FF_REUSE)) == FF_EPHEM; });
  vf_log("oldest_ephem() ==> %d\n", v);
  return v;
}

int swap_out(int vDesc) {
  if (!vf_valid(vDesc)) {
    vf_log("swap_out: %d out of range\n", vDesc);
    return -1;
  }
  vfEntry *e = &vfCache[vDesc];
  if (e->lockCount != 0) {
    vf_log("swap_out: locked\n");
    return -1;
  }
  if (e->flags & FF_PRESET) {
    vf_log("swap_out: preset file can't be swapped\n");
    return -1;
  }
  // Counts as success and leaves desc_used alone, since no descriptor is freed.
  if (e->flags & FF_SWAPPED) return vDesc;
  // Data still cached for the descriptor stays with it when it cannot be written.
  if (cacheOwner() == e->uDesc && !cacheFlush()) {
    vf_log("swap_out: %d keeps unwritten data\n", vDesc);
    return -1;
  }
  vf_log("swap_out: %d; %s\n", vDesc, e->path);
  // The offset is saved before closing so that swap_in can seek back to it. Where seeking is
  // impossible, the earlier position stays.
  off_t at = lseek(e->uDesc, 0, SEEK_CUR);
  if (at >= 0) e->position = static_cast<uint32_t>(at);
  cacheRelease(e->uDesc);
  close(e->uDesc);
  e->uDesc = -1;
  e->flags |= FF_SWAPPED;
  desc_used--;
  return vDesc;
}

// Returns the host descriptor, -2 when the entry or its file is not the expected one or no room
// can be made, or -1 with errno set when reopening fails.
int swap_in(int vDesc, int inum) {
  if (!vf_valid(vDesc)) {
    vf_log("swap_in: %d out of range\n", vDesc);
    return -2;
  }
  vfEntry *e = &vfCache[vDesc];
  if (!(e->flags & FF_INUSE) || (inum != 0 && inum != static_cast<int>(e->inode & 0xFFFF))) {
    vf_log("swap_in: %d not in use or iNum mismatch %d:%d\n", vDesc, inum,
           static_cast<int>(e->inode & 0xFFFF));
    return -2;
  }
  if (!(e->flags & FF_SWAPPED)) {
    vf_log("swap_in: %d active; uDesc; %d\n", vDesc, e->uDesc);
    return e->uDesc;
  }
  if (desc_used >= maxUDesc && swap_out(oldest_swappable(vDesc)) < 0) {
    vf_log("swap_in: none swappable!\n");
    return -2;
  }
  int fd = reopen(e);
  if (fd < 0) {
    // A file made read-only meanwhile is not reopened for writing: its mode
    // is the owner's decision, so the request is refused.
    int err = errno;
    vf_log("swap_in: open failed %d\n", err);
    struct stat st;
    // If the path now names another inode, the failure means a replaced file and not an access
    // problem.
    if (stat(e->path, &st) == 0 && st.st_ino != e->inode) return -2;
    errno = err;
    return -1;
  }
  struct stat st;
  // The path may lead to a different file than before, so the inode is compared on the opened
  // descriptor before the entry takes it over.
  if (fstat(fd, &st) != 0 || st.st_ino != e->inode) {
    vf_log("swap_in: iNum mismatch: cache: %d; file %d\n", static_cast<int>(e->inode),
           static_cast<int>(st.st_ino));
    close(fd);
    return -2;
  }
  vf_log("swap_in: file %s mode %x\n", e->path, static_cast<unsigned>(st.st_mode));
  e->fileMode = st.st_mode;
  desc_used++;
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  lseek(fd, static_cast<off_t>(e->position), SEEK_SET);
  e->uDesc = static_cast<int16_t>(fd);
  e->lastUse = static_cast<int32_t>(time(nullptr));
  e->flags &= static_cast<uint16_t>(~FF_SWAPPED);
  vf_log("swap_in: uDesc: %d\n", fd);
  return fd;
}

void changename(const char *oldPath, const char *newPath) {
  char from[PATH_MAX];
  const char *full = make_fullpath(oldPath, cwd_get());
  if (full == nullptr) return;
  // Copied out before make_fullpath runs again, so the old name does not depend on what the second
  // call does to its result.
  snprintf(from, sizeof from, "%s", full);
  const char *to = make_fullpath(newPath, cwd_get());
  if (to == nullptr) return;
  vf_log("changename: old: %s; new: %s\n", from, to);
  for (int i = 0; i < vf_entries(); i++) {
    vfEntry &e = vfCache[i];
    if (!(e.flags & FF_INUSE) || (e.flags & FF_PRESET) || strcmp(e.path, from) != 0) continue;
    // Duplicated before the old path is freed, so running out of memory leaves this entry's name
    // intact.
    char *copy = strdup(to);
    if (copy == nullptr) {
      vf_log("changename: malloc failed, bailing out early!\n");
      return;
    }
    free(e.path);
    e.path = copy;
    vf_log("changename: changed entry %d\n", i);
  }
}

void del_fname(const char *path) {
  const char *full = make_fullpath(path, cwd_get());
  if (full == nullptr) return;
  vf_log("del_fname %s\n", full);
  for (int i = 0; i < vf_entries(); i++) {
    vfEntry &e = vfCache[i];
    // The entry stays open, but its name no longer matches in path searches, and unlink_exiting
    // will not remove a newer file of that name. Only one byte changes, so the text can still be
    // freed normally.
    if ((e.flags & FF_INUSE) && !(e.flags & FF_PRESET) && strcmp(e.path, full) == 0)
      e.path[0] = static_cast<char>(0xFF);
  }
}

void file_written(int vDesc) {
  if (!vf_valid(vDesc)) return;
  vf_log("file_written: slot %d\n", vDesc);
  vfCache[vDesc].flags |= FF_WRITTEN;
}

int is_written(int vDesc) { return vf_valid(vDesc) && (vfCache[vDesc].flags & FF_WRITTEN) ? 1 : 0; }

// Gives the time stored in the entry without asking the host, and 0 for an index out of range.
time_t file_mtime(int vDesc) { return vf_valid(vDesc) ? vfCache[vDesc].mtime : 0; }

void mark_ephem(int openIndex, int what) {
  // Code 3 takes the FCB mark away and code 4 sets it; other codes do nothing.
  if (vfCache == nullptr || (what != 3 && what != 4)) return;
  for (int i = 0; i < vf_entries(); i++) {
    vfEntry &e = vfCache[i];
    if (!(e.flags & FF_INUSE) || e.openIndex != openIndex) continue;
    bool was = (e.flags & FF_EPHEM) != 0;
    // The count moves only when the mark really changes, which keeps it in step with the decrement
    // in delete_file.
    if (what == 3 && was) {
      e.flags &= static_cast<uint16_t>(~FF_EPHEM);
      vf_fcb_count--;
    } else if (what == 4 && !was) {
      e.flags |= FF_EPHEM;
      vf_fcb_count++;
    }
    return;
  }
}

// Cleared entries hold inode 0, so the search is meaningful only for a nonzero inode. The lowest
// matching index wins.
int vfFindInode(uint32_t inode) {
  for (int i = 0; i < vf_entries(); i++)
    if (vfCache[i].inode == inode) return i;
  return -1;
}

void dump_vfcache() {
  for (int i = 0; i < vf_entries(); i++) {
    const vfEntry &e = vfCache[i];
    if (e.flags & FF_INUSE)
      debug_printf("File %d: flags %4x, udesc %d, pid %04x, path %s\n", i, e.flags, e.uDesc,
                   e.dosPid, e.path);
  }
}
