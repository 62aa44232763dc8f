// Record locks placed through virtual descriptors.
#include <cerrno>

#include "fsio_monitor.h"
#include "request/qpx_log.h"
#include "rlock/rlock.h"
#include "vdesc_intern.h"
#include "vdesc_table.h"
#include "vxllog.h"

namespace {

// The entry of this session that may carry record locks; nullptr with errno set.
vfEntry *lockable(int vDesc, bool logged) {
  // Ownership is checked before lockability, so another session's descriptor yields EBADF and not
  // EEXIST.
  vfEntry *e = validFid(vDesc, getMyPid());
  if (e == nullptr) {
    errno = EBADF;
    if (logged) vf_log("coLockrec: Invalid File ID\n");
    return nullptr;
  }
  if (e->flags & FF_NOLOCK) {
    errno = EEXIST;
    if (logged) vf_log("coLockrec: Invalid - can't lock a tmp, spool, or fcb file\n");
    return nullptr;
  }
  return e;
}

}  // namespace

// A free entry has all flags zero, which the first half of the test relies on. Presets are logged
// either way, since I/O on them is worth tracing.
vfEntry *validFid(int vDesc, int32_t session) {
  if (!vf_valid(vDesc)) return nullptr;
  vfEntry *e = &vfCache[vDesc];
  bool ok = e->flags != 0 && e->session == session;
  if (e->flags & FF_PRESET)
    vf_log(ok ? "validFid: I/O attempted on valid vfPreset file: vDesc %d\n"
              : "validFid: I/O attempt FAILED on invalid vfPreset file: vDesc %d\n",
           vDesc);
  return ok ? e : nullptr;
}

int coLockrec(int vDesc, int dosPid, uint32_t offset, uint32_t length) {
  vfEntry *e = lockable(vDesc, true);
  if (e == nullptr) return -1;
  // The lock is filed under the open's index in the shared table and uses the host lock setting
  // stored when the file was opened.
  if (addLock(e->openIndex, dosPid, offset, length, static_cast<int>(e->hostLock)) < 0) {
    errno = rlockErr;
    // The range test needs the RLERR_FULL_ codes to stay contiguous.
    if (rlockErr >= RLERR_FULL_OPEN && rlockErr <= RLERR_FULL_LOCK) noSpaceNotify(rlockErr);
    vf_log("coLockrec: addLock() failed\n");
    return -1;
  }
  // A nonzero count makes oldest_swappable and swap_out pass over this entry, so its host
  // descriptor stays open while locks are held.
  e->lockCount++;
  return 0;
}

int coUnlockrec(int vDesc, int dosPid, uint32_t offset, uint32_t length) {
  vfEntry *e = lockable(vDesc, false);
  if (e == nullptr) return -1;
  if (rmvLock(e->openIndex, dosPid, offset, length, static_cast<int>(e->hostLock)) < 0) {
    errno = rlockErr;
    return -1;
  }
  // Lowered only after a successful removal and kept from going below zero, so that the entry
  // becomes swappable again at exactly zero.
  if (e->lockCount > 0) e->lockCount--;
  return 0;
}

int lock_file(int vDesc, int dosPid, int mode, uint32_t offset, uint32_t length) {
  if (dbgEnable & QPX_LOG_COUNTS) {
    debug_printf("lock_file:");
    debug_printf("vdesc = %d  pid = %u  mode = %d  offset = %ld  length = %ld\n", vDesc,
                 static_cast<unsigned>(dosPid), mode, static_cast<long>(offset),
                 static_cast<long>(length));
  }
  // Mode 0 locks and mode 1 unlocks; other values fall through to EINVAL.
  switch (mode) {
    case 0:
      if (coLockrec(vDesc, dosPid, offset, length) == 0) return 0;
      vf_log("lock_file: lock attempt failed.\n");
      return -1;
    case 1:
      if (coUnlockrec(vDesc, dosPid, offset, length) == 0) return 0;
      vf_log("lock_file: unlock attempt failed.\n");
      return -1;
  }
  errno = EINVAL;
  return -1;
}
