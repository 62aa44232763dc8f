// Pending work of a session on the way back to its guest, and the one
// hardware interrupt delivered per return.
#include <hk/kernel.h>

#include "core/callouts.h"
#include "core/locks.h"
#include "core/module.h"
#include "deliver.h"
#include "devices/pic.h"
#include "devices/pit.h"
#include "devices/vdsp_node.h"
#include "handover/em_entry.h"
#include "handover/ldt_cache.h"
#include "handover/shutdown.h"
#include "memory/guest_contexts.h"
#include "memory/guest_copy.h"
#include "v86guest.h"
#include "v86mon.h"

namespace {

constexpr u32 kFpuError = 0x40000;      // a coprocessor error is to be delivered
constexpr u32 kLoopBits =
    VI_SUSPENDED | VI_CLK_CATCHUP | VI_DSP_CHECK | VI_CLK_RESTART | VI_SHUTDOWN | VI_AGER | VI_MEM_PRESSURE |
    VI_LDT_CLEANUP;
constexpr u32 kEventStiHlt = 0x12;  // the emulator decides what follows a recorded STI
constexpr u32 kGuestCodeSel = 0x2a;
constexpr u8 kHlt = 0xf4;

class Lock {
 public:
  explicit Lock(vm86* p) : lock_(p->vxl_v_vm86lock) { take(); }
  ~Lock() {
    if (held_) _V_unlock(lock_, flags_);
  }
  void take() {
    flags_ = _V_lock_masked(lock_);
    held_ = true;
  }
  void drop() {
    _V_unlock(lock_, flags_);
    held_ = false;
  }
  vxllock* lock() const { return lock_; }

 private:
  vxllock* lock_;
  unsigned long flags_ = 0;
  bool held_ = false;
};

enum work_end {
  WORK_DONE,      // delivery may follow
  WORK_SHUTDOWN,  // the session is going away: only a pending page fault follows
  WORK_ENDED,     // a signal broke the suspension: the session was shut down
};

// Works through the loop bits.
work_end work(vm86* p, nxe_regs* r, Lock& lock) {
  while (u32 bits = p->v_irbits & kLoopBits) {
    if (bits & VI_CLK_CATCHUP) {
      _V_atomic_andl(&p->v_irbits, ~VI_CLK_CATCHUP);
      lock.drop();
      _V_vclk_catchup(p);
      lock.take();
    } else if (bits & VI_SHUTDOWN) {
      return WORK_SHUTDOWN;
    } else if (bits & VI_DSP_CHECK) {
      // The clock asked for a look at the display's written pages.
      _V_atomic_andl(&p->v_irbits, ~VI_DSP_CHECK);
      vxl_dirty_fn dirty = (p->vm86_flags & VM86F_DSP_TRACKED) ? p->v_dirty_fn : nullptr;
      lock.drop();
      if (dirty) dirty(DIRTY_CHECK, p);
      lock.take();
    } else if (bits & VI_CLK_RESTART) {
      _V_atomic_andl(&p->v_irbits, ~VI_CLK_RESTART);
      _V_vclk_arm(p);
    } else if (bits & VI_LDT_CLEANUP) {
      // The LDT cache's idle mappings go in the process's own context.
      _V_atomic_andl(&p->v_irbits, ~VI_LDT_CLEANUP);
      lock.drop();
      _V_mldt_cleanup(p);
      lock.take();
    } else if (bits & (VI_AGER | VI_MEM_PRESSURE)) {
      // The guest's page contexts: the ager's pass, then what the host asked back.
      u32 bit = (bits & VI_AGER) ? VI_AGER : VI_MEM_PRESSURE;
      _V_atomic_andl(&p->v_irbits, ~bit);
      lock.drop();
      if (bit == VI_AGER) _V_vpg_ager_process(p);
      else _V_nxevm_age();
      lock.take();
    } else {
      if (p->v_irbits & VI_SLEEP_CALLOUTS) {
        lock.drop();
        _V_proc_event(p, CALLOUT_AT_SLEEP);
        lock.take();
      }
      if ((p->v_irbits & VI_SUSPENDED) && _V_vxlcv_wait_sig(p->v_suspend_cv, lock.lock())) {
        lock.drop();
        _V_shutdown(r);
        return WORK_ENDED;
      }
    }
  }
  return WORK_DONE;
}

// The vector of the highest pending request, with its line held back until the
// guest's handler returns; -1 when the controller had none after all.
int acknowledge(vm86* p, const nxe_regs* r) {
  int irq = -1;
  int vector = _V_getvec(_V_master_pic(p), &irq);
  if (vector < 0) {
    ++_V_cnt_badvecs;
    return -1;
  }
  _V_set_hwints_retaddr(p, r, irq);
  return vector;
}

// Protected-mode guest: right after a recorded STI the emulator may want to
// see the instruction first.
bool sti_event(vm86* p, nxe_regs* r) {
  if (!p->sti_ip || p->sti_ip != r->eip) return false;
  p->sti_ip = 0;
  u8 insn = 0;
  bool at_hlt = !_V_guest_copy_in(&insn, r->eip, 1) && insn == kHlt;
  if ((p->vm86_mode & VM86MD_PAGING) && (r->cs & 0xffff) == kGuestCodeSel && !at_hlt) return false;
  _V_pmdeliverint(p, r, kEventStiHlt, 0);
  return true;
}

// The page fault the guest's page walk left for the guest: its own system's
// handler where there is one, else the emulator.
void deliver_pgfault(vm86* p, nxe_regs* r) {
  u32 error = p->v_pgflt_err;
  if (!(r->eflags & EFLAGS_VM)) {
    if ((r->cs & 3) == 1) {
      _V_pgflt_in_em(p, r, error);
      return;
    }
    if (p->v_cr2 <= VXL_GUEST_LIMIT && _V_pmflt_to_windows(r, 14, 1, error) == 0) return;
    _V_pmdeliverint(p, r, 14, error);
  } else if (p->v_cr0 & CR0_PE) {
    _V_vm86flt_to_windows(r, 14, 1, error);
  } else {
    printk("<4>chkvm86ints: Vexal trap handling failure.\n");
  }
}

void deliver_irq(vm86* p, nxe_regs* r) {
  if (!(r->eflags & EFLAGS_VM)) {
    if ((r->cs & 3) <= 1) return;  // host or emulator code: the interrupt waits
    if (sti_event(p, r)) return;
    int vector = acknowledge(p, r);
    if (vector < 0) return;
    if (_V_ldt_aflag > 1 && _V_pmflt_to_windows(r, vector, 0, 0) == 0) return;
    _V_pmdeliverint(p, r, vector, 1);
    return;
  }
  int vector = acknowledge(p, r);
  if (vector < 0) return;
  if (!(p->v_cr0 & CR0_PE)) {
    _V_vmdeliverint(p, r, vector);
  } else if (_V_ldt_aflag <= 1) {
    _V_emvm86flt(p, r, vector, 1);
  } else {
    // A fallback to the emulator carries the interrupt as its trap.
    u32 trap = trap_word(r), error = r->error;
    trap_word(r) = u32(vector);
    r->error = 1;
    _V_vm86flt_to_windows(r, vector, 0, 0);
    trap_word(r) = trap;
    r->error = error;
  }
}

}  // namespace

void chkvm86ints(nxe_regs* r) {
  vm86* p = session_of(r);
  if (!p) return;
  Lock lock(p);
  work_end end = work(p, r, lock);
  if (end == WORK_ENDED) return;
  if (p->v_irbits & VI_PGFAULT) {
    _V_atomic_andl(&p->v_irbits, ~VI_PGFAULT);
    lock.drop();
    deliver_pgfault(p, r);
    return;
  }
  if (end == WORK_SHUTDOWN) return;
  if (p->v_irbits & kFpuError) {
    _V_atomic_andl(&p->v_irbits, ~kFpuError);
    lock.drop();
    if (r->eflags & EFLAGS_VM) _V_emvm86flt(p, r, 0x10, 0);
    else _V_pmdeliverint(p, r, 0x10, 0);
    return;
  }
  bool deliverable = (p->v_irbits & VI_IRQPND) && (p->v_flags & VF_IF) && !(p->v_irbits & VI_FASTPM);
  lock.drop();
  if (deliverable) deliver_irq(p, r);
}
