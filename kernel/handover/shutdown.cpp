// A machine that cannot go on is ended by the emulator: the module hands it
// an exit request as a pseudo-trap, once per session.
#include <hk/kernel.h>

#include "core/locks.h"
#include "em_entry.h"
#include "em_setup.h"
#include "shutdown.h"

namespace {

// The event goes to the emulator's entry for the mode the frame is in.
void hand_over(vm86* p, nxe_regs* regs, int trap, u32 error) {
  if (regs->eflags & EFL_VM) _V_emvm86flt(p, regs, trap, error);
  else _V_pmdeliverint(p, regs, trap, error);
}

}  // namespace

void _V_shutdown(nxe_regs* regs) {
  auto* p = regs ? reinterpret_cast<vm86*>(uintptr_t(regs->session)) : nullptr;
  if (!p) {
    printk("Vexal: _V_shutdown: vm86p == NULL");
    return;
  }
  if (p->v_irbits & VI_SHUTDOWN) return;
  u32 trapno = reinterpret_cast<const u32*>(regs)[-1];
  hand_over(p, regs, EX_VXL_EXIT, (trapno << 16) | (regs->error & 0xffff));
  _V_atomic_orl(&p->v_irbits, VI_SHUTDOWN);
}

void _V_vxlResetKey(vm86* p) {
  if (nxe_regs* regs = _V_vxlGetRegBase()) hand_over(p, regs, EX_VXL_RESET, 0);
}
