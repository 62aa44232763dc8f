// Kernel functions the guest calls with its kernel-call instruction, the
// byte path to the session's server and the session's CMOS record.
#include <hk/kernel.h>

#include "core/callouts.h"
#include "core/locks.h"
#include "devices/iomon.h"
#include "handover/em_setup.h"
#include "handover/shutdown.h"
#include "memory/guest_copy.h"
#include "kfuncs.h"
#include "vm_sleep.h"

namespace {

enum : u32 { KFUNC_SLEEP = 0, KFUNC_DISPLAY_SYNC = 1 };
constexpr u32 KFUNC_MARK = 0x100;  // high byte 1: a kernel function

enum : u32 {
  VM86F_DISPLAY = 0x1,      // a display is attached
  VM86F_KF1_WAIT = 0x2,     // the machine waits in kernel function 1
  VM86F_DSP_WAITS = 0x4,    // the display waits for the machine
  VM86F_KF1_NOWAIT = 0x20,  // kernel function 1 must not wait
};

constexpr u32 kCmosPort = 0x70;

// The entry of the server's device through which a byte reaches it.
typedef int (*server_entry_fn)(vpistruct* device, const u32* data, int length, u32* scratch);

// Kernel function 1: meets the display reader; a signal ends the machine.
void display_sync(vm86* p) {
  if (!(p->vm86_flags & VM86F_DISPLAY)) return;
  {
    LockHold hold(p->vxl_v_vm86lock, LockHold::kPlain);
    if (p->vm86_flags & VM86F_DSP_WAITS) {
      p->vm86_flags &= ~VM86F_DSP_WAITS;
      _V_vxlcv_wakeup(p->v_dsp_cv);
    }
  }
  if (p->vm86_flags & VM86F_KF1_NOWAIT) return;
  if (p->v_irbits & VI_SLEEP_CALLOUTS) _V_proc_event(p, CALLOUT_AT_SLEEP);
  unsigned long flags = _V_lock_plain(p->vxl_v_vm86lock);
  p->vm86_flags |= VM86F_KF1_WAIT;
  int signalled = 0;
  while ((p->vm86_flags & VM86F_KF1_WAIT) && !signalled) signalled = _V_vxlcv_wait_sig(p->v_kfunc1_cv, p->vxl_v_vm86lock);
  _V_unlock(p->vxl_v_vm86lock, flags);
  if (signalled) _V_shutdown(_V_vxlGetRegBase());
}

}  // namespace

int _V_from86(vm86* p, u32 linear, u32) {
  u16 word = 0xffff;
  _V_guest_copy_in(&word, _V_dos_base + linear, sizeof word);
  if ((word & 0xff00) != KFUNC_MARK) return 1;
  return _V_f86_kfunc(p, word & 0xff);
}

int _V_f86_kfunc(vm86* p, u32 function) {
  if (function == KFUNC_SLEEP) _V_f86_sleepvm86(p);
  else if (function == KFUNC_DISPLAY_SYNC) display_sync(p);
  return 1;
}

int _V_f86_sendsvr(vm86* p, u8 byte) {
  vpistruct* device = p->v_svrdev;
  if (byte == 0 || !device || !device->v_vpiexfunc) return -1;
  u32 data = byte, scratch = 0;
  reinterpret_cast<server_entry_fn>(device->v_vpiexfunc)(device, &data, sizeof data, &scratch);
  return 1;
}

vcmos* _V_find_cmos(vm86* p) {
  devfunc* f = _V_get_dfunc(p, kCmosPort);
  return f && f->df_vpistr ? static_cast<vcmos*>(f->df_vpistr->v_vdev) : nullptr;
}
