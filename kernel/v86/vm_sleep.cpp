// The virtual machine sleeps in the kernel while its guest waits for an
// interrupt: until the virtual PIC has one to deliver, the server is ready
// or a signal comes.
#include <hk/kernel.h>

#include "core/callouts.h"
#include "core/locks.h"
#include "core/module.h"
#include "core/timeouts.h"
#include "devices/iomon.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "handover/em_setup.h"
#include "handover/shutdown.h"
#include "memory/guest_copy.h"
#include "v86mon.h"
#include "vm_sleep.h"

u32 _V_missing_timeouts;

namespace {

constexpr u32 kSleepWord = 0x4e0;
constexpr u16 SLEEP_YIELD = 0x8000;  // give up the processor only
constexpr u16 SLEEP_CLIHLT = 0x8;    // the guest halts with interrupts off: let them in
constexpr u32 CLK_STOPPED = 0x1;     // v_clock_flags: the sleep arms no clock

u16 sleep_word() {
  u16 w = 0xffff;
  _V_guest_copy_in(&w, _V_dos_base + kSleepWord, sizeof w);
  return w;
}

// With the session lock held: true when the guest has work and the machine need not sleep.
bool work_pending(vm86* p) {
  if (p->v8259_vptr) _V_chk8259(p->v8259_vptr);
  v8259* m = _V_master_pic(p);
  return (m && m->isr) || (p->v_irbits & VI_IRQPND);
}

}  // namespace

void _V_f86_resched() { nxe_yield(); }

void _V_f86_sleepvm86(vm86* p) {
  u16 word = sleep_word();
  if (!nxe_check_vm86() || p->v_state > VS_RUNNING) {
    printk("Vexal: invalid v_state %d, calling _V_shutdown\n", p->v_state);
    _V_shutdown(_V_vxlGetRegBase());
    return;
  }
  if (word & SLEEP_YIELD) {
    nxe_yield();
    return;
  }
  if (!(word & SLEEP_CLIHLT) && !(p->v_flags & VF_IF)) {
    printk("Vexal: !CLIHLT and !INTFLG in sleep,calling _V_shutdown\n");
    _V_shutdown(_V_vxlGetRegBase());
    return;
  }
  unsigned long flags = _V_lock_masked(p->vxl_v_vm86lock);
  bool callouts_ran = false;
  for (;;) {
    if (p->v_state != VS_RUNNING) {
      _V_unlock(p->vxl_v_vm86lock, flags);
      return;
    }
    if (word & SLEEP_CLIHLT) p->v_flags |= VF_IF;
    if (work_pending(p)) {
      _V_unlock(p->vxl_v_vm86lock, flags);
      return;
    }
    if (!(p->v_irbits & VI_SLEEP_CALLOUTS) || callouts_ran) break;
    callouts_ran = true;
    _V_unlock(p->vxl_v_vm86lock, flags);
    _V_proc_event(p, CALLOUT_AT_SLEEP);
    flags = _V_lock_masked(p->vxl_v_vm86lock);
  }
  if (!p->timeout_id && !(p->v_clock_flags & CLK_STOPPED)) {
    if (!(p->v_irbits & VI_CLK_RESTART)) ++_V_missing_timeouts;
    p->timeout_id = timeout(_V_vxlvclkintr, p, s32(p->v_clk_inter));
  }
  p->v_state = VS_SLEEPING;
  if (_V_vexaldebug) printk("<7>Vexal: slot %u sleeps\n", p->task_id);
  int signalled = _V_vxlcv_wait_sig(p->v_start_cv, p->vxl_v_vm86lock);
  // A wake-up sets the machine running; a signal leaves that to this side.
  if (p->v_state == VS_SLEEPING) p->v_state = VS_RUNNING;
  _V_unlock(p->vxl_v_vm86lock, flags);
  if (!signalled) return;
  if (_V_sleepshutdown_log) printk("Vexal: Sleep woken by signal, calling _V_shutdown\n");
  _V_shutdown(_V_vxlGetRegBase());
}
