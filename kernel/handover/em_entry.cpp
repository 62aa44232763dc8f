// Hand-over to the emulator: the event's frame goes on the emulator's stack
// and the saved user state is rewritten to enter the emulator at ring 1.
#include <hk/kernel.h>
#include <hk/uaccess.h>

#include "core/locks.h"
#include "core/session.h"
#include "descriptors.h"
#include "em_entry.h"
#include "em_setup.h"
#include "shutdown.h"
#include "v86/v86mon.h"

namespace {

constexpr u32 kFlagsKept = 0xfff98dff;     // real flags not virtualised
constexpr u32 kV86EntryClear = 0xfffdbeff; // VM, NT, TF
constexpr u32 kPmEntryClear = 0xffffbeff;  // NT, TF
constexpr u32 kV86SegBytes = 16;

// The frame cannot be written: the emulator cannot take the event, and the
// machine ends with its process.
void emulator_unreachable(vm86* p, u32 at) {
  printk("<3>Vexal: emulator frame at %x not writable, ending the machine\n", at);
  _V_atomic_orl(&p->v_irbits, VI_SHUTDOWN);
  send_sig(9, current, 1);
}

bool put_frame(vm86* p, u32 at, const emFrame& f, u32 bytes) {
  if (!copy_to_user(reinterpret_cast<void*>(uintptr_t(at)), &f, bytes)) return true;
  emulator_unreachable(p, at);
  return false;
}

emFrame frame_of(const vm86* p, const nxe_regs* r, int trap, u32 error) {
  return emFrame{p->v_cr2, p->v_cr0, u32(trap), error, r->eip, r->cs, _V_guest_eflags(p, r->eflags), r->esp,
                 r->ss, r->v86_es, r->v86_ds, r->v86_fs, r->v86_gs};
}

}  // namespace

u32 _V_guest_eflags(const vm86* p, u32 eflags) { return (eflags & kFlagsKept) | (p->v_flags & V_VFLAGBITS); }

void _V_emvm86flt(vm86* p, nxe_regs* r, int trap, u32 error) {
  if (trap < 0) {
    _V_shutdown(r);
    return;
  }
  emFrame f = frame_of(p, r, trap, error);
  _V_atomic_andl(&p->v_flags, ~u32(EFL_IF));
  u32 at = p->v_emstack - sizeof f;
  if (!put_frame(p, at, f, sizeof f)) return;
  r->esp = at;
  r->cs = p->v_emcs_v86;
  r->eip = p->v_ementry_v86;
  r->ss = p->v_emss;
  r->eflags &= kV86EntryClear;
  _V_vxl_to_protected_mode(p);
}

void _V_pmdeliverint(vm86* p, nxe_regs* r, int trap, u32 error) {
  if (trap < 0) {
    _V_shutdown(r);
    return;
  }
  // An event inside the emulator nests below its current stack.
  bool nested = (r->cs & 3) == 1;
  u32 top = (nested ? r->esp : p->v_emstack) - kV86SegBytes;
  u32 ss = nested ? r->ss : p->v_emss;
  emFrame f = frame_of(p, r, trap, error);
  if (!(p->v_emdscr_swapped & 1)) {
    p->v_emdscr_swapped |= 1;
    _V_swap_emu_idt_dscrs(p);
  }
  u32 at = top - EMFRAME_PM_BYTES;
  if (!put_frame(p, at, f, EMFRAME_PM_BYTES)) return;
  r->esp = at;
  r->ss = ss;
  r->cs = p->v_emcs_pm;
  r->eip = p->v_ementry_pm;
  r->eflags &= kPmEntryClear;
}

void _V_pgflt_in_em(vm86* p, nxe_regs* r, u32 error) { _V_pmdeliverint(p, r, 14, error); }
