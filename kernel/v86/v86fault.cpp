// What follows the monitor's decision on a virtual-8086 fault: back to the
// guest, pending work, the single-step trap, sleep, or a hand-over.
#include "deliver.h"
#include "handover/em_entry.h"
#include "handover/shutdown.h"
#include "v86guest.h"
#include "v86mon.h"
#include "vm_sleep.h"

namespace {

bool work_pending(const vm86* p) { return p->v_irbits & VI_CHECK_THESE; }

// Pending work, else the single-step trap when the guest's TF asks for it.
int finish(vm86* p, nxe_regs* r) {
  if (work_pending(p)) {
    chkvm86ints(r);
    return 0;
  }
  return (r->eflags & EFLAGS_TF) ? 1 : 0;
}

int pending(vm86* p, nxe_regs* r) {
  if (work_pending(p)) chkvm86ints(r);
  return 0;
}

// Carries out the decision; 1 when the single-step trap is due.
int carry_out(vm86* p, nxe_regs* r, const vmon_result& res) {
  switch (res.outcome) {
    case VMON_RETURN: return 0;
    case VMON_FINISH: return finish(p, r);
    case VMON_PENDING: return pending(p, r);
    case VMON_SLEEP:
      _V_f86_sleepvm86(p);
      return finish(p, r);
    case VMON_EMULATOR:
      _V_emvm86flt(p, r, int(res.trap), res.error);
      return 0;
    case VMON_GUEST_GP:
      _V_vv86_gptrap_to_win(r);
      return 0;
    case VMON_GUEST_INT:
      _V_vv86_int_to_win(r, res.trap);
      return pending(p, r);
    case VMON_SHUTDOWN:
    case VMON_UNHANDLED:
      _V_shutdown(r);
      return 0;
  }
  return 0;
}

}  // namespace

int _V_vm86_gpflt(nxe_regs* r) {
  vm86* p = session_of(r);
  if (!p) return 0;
  return carry_out(p, r, _V_vmon_fast(p, r));
}

int _V_vmonitor(nxe_regs* r) {
  vm86* p = session_of(r);
  if (!p) return 0;
  vmon_result res = _V_vmon_decode(p, r);
  if (res.outcome == VMON_UNHANDLED) return 0;
  carry_out(p, r, res);
  return 1;
}
