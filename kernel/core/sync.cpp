// Sync word commands and suspension.
#include <hk/kernel.h>

#include "locks.h"
#include "sync.h"

namespace {

// Keeps a word of bits per session that callers set, clear, read and wait on, and a suspend flag
// in the session's v_irbits. Changes to either are made under the session lock. Setting bits or
// resuming wakes the matching condition variable once the lock is released; clearing bits or
// suspending wakes nobody.
enum : u32 { DEVINFO_SUSPEND = 5, DEVINFO_RESUME = 6 };

}  // namespace

int _V_setsync(vm86* p, u32 bits) {
  {
    LockHold hold(p->vxl_v_vm86lock, LockHold::kPlain);
    p->v_sync |= bits;
  }
  _V_vxlcv_wakeup(p->v_sync_cv);
  return 0;
}

int _V_clearsync(vm86* p, u32 bits) {
  LockHold hold(p->vxl_v_vm86lock, LockHold::kPlain);
  p->v_sync &= ~bits;
  return 0;
}

int _V_readsync(vm86* p, s32* result) {
  *result = s32(p->v_sync);
  return 0;
}

int _V_waitsync(vm86* p, u32 bits, s32* result) {
  unsigned long f = _V_lock_plain(p->vxl_v_vm86lock);
  int err = 0;
  // Each wake tests the wanted bits again: a wait for 0x9 woken with just 0x1 set sleeps once
  // more. Bits already complete win over an ended session, since the loop is then not entered.
  while ((p->v_sync & bits) != bits) {
    if (p->v_ended) {
      err = ESRCH;
      break;
    }
    if (_V_vxlcv_wait_sig(p->v_sync_cv, p->vxl_v_vm86lock)) {
      err = EINTR;
      break;
    }
  }
  // On ESRCH or EINTR the caller's result keeps its old value.
  if (!err) *result = s32(p->v_sync);
  _V_unlock(p->vxl_v_vm86lock, f);
  return err;
}

void _V_vm86_suspend(vm86* p) {
  LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
  p->v_irbits |= VI_SUSPENDED;
}

void _V_vm86_resume(vm86* p) {
  {
    LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
    p->v_irbits &= ~VI_SUSPENDED;
  }
  _V_vxlcv_wakeup(p->v_suspend_cv);
}

int _V_devinfo_done(vm86* p, u32 action) {
  if (action == DEVINFO_SUSPEND) _V_vm86_suspend(p);
  else if (action == DEVINFO_RESUME) _V_vm86_resume(p);
  else printk("Vexal:Invalid devinfo command.\n");
  return 0;
}
