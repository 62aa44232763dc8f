// Trap dispatch: each exception of a virtual machine process goes to the
// host, to the module's own delivery into the guest, or to the emulator.
#include <hk/kernel.h>
#include <hk/uaccess.h>

#include "core/cpu_regs.h"
#include "core/module.h"
#include "core/session.h"
#include "devices/iomon.h"
#include "devices/pic.h"
#include "handover/em_entry.h"
#include "handover/ldt_cache.h"
#include "handover/shutdown.h"
#include "memory/guest_copy.h"
#include "pminv.h"
#include "trap_dispatch.h"
#include "trap_stubs.h"
#include "v86/deliver.h"
#include "v86/kfuncs.h"
#include "v86/v86mon.h"

namespace {

constexpr u32 kKernelCallBx = 0xc0de;
constexpr u8 kArpl = 0x63;
constexpr u32 kFpuErrorPending = 0x40000;  // v_irbits: exception 16 for the emulator

bool v86(const nxe_regs* r) { return r->eflags & EFL_VM; }
bool guest_pe(const vm86* p) { return p->v_cr0 & CR0_PE; }

// The event to the module's delivery: the real-mode vector table of a plain
// DOS guest, else the emulator.
int deliver(vm86* p, nxe_regs* r, u32 trap, u32 error, bool to_emulator) {
  if (!v86(r)) {
    _V_pmdeliverint(p, r, int(trap), error);
  } else if (guest_pe(p) || to_emulator) {
    _V_emvm86flt(p, r, int(trap), error);
  } else {
    _V_vmdeliverint(p, r, int(trap));
  }
  return VXL_TRAP_DONE;
}

// The three bytes at CS:IP of virtual-8086 code; an unreadable byte reads 0xff.
void v86_opcode(const nxe_regs* r, u8 out[3]) {
  u32 linear = _V_dos_base + (r->cs & 0xffff) * 16 + (r->eip & 0xffff);
  for (u32 i = 0; i < 3; ++i)
    if (_V_guest_copy_in(&out[i], linear + i, 1)) out[i] = 0xff;
}

int invalid_opcode(vm86* p, nxe_regs* r) {
  if (!v86(r)) return _V_pminvemu(r) ? VXL_TRAP_DONE : deliver(p, r, 6, r->error, false);
  u8 op[3];
  v86_opcode(r, op);
  bool kernel_call = op[0] == 0x0f && op[1] == 0 && op[2] == 0;
  if (kernel_call && (r->ebx & 0xffff) == kKernelCallBx) {
    u32 ax = r->eax & 0xffff, dx = r->edx & 0xffff;
    if (_V_from86(p, dx * 16 + ax, dx << 16 | ax)) {
      r->eip = (r->eip & 0xffff0000u) | ((r->eip + 3) & 0xffff);
      if (r->eflags & EFL_TF) {
        if (guest_pe(p)) {
          _V_emvm86flt(p, r, 1, 0);
        } else {
          _V_vmdeliverint(p, r, 1);
        }
      }
    }
    return VXL_TRAP_DONE;
  }
  if (kernel_call) return guest_pe(p) ? deliver(p, r, 6, r->error, false) : VXL_TRAP_HOST;
  if (guest_pe(p)) {
    if (op[0] == kArpl) {
      _V_vm86flt_to_windows(r, 6, 0, 0);
      return VXL_TRAP_DONE;
    }
    return deliver(p, r, 6, r->error, false);
  }
  return _V_vmonitor(r) ? VXL_TRAP_DONE : VXL_TRAP_HOST;
}

int device_not_available(vm86* p, nxe_regs* r) {
  if ((p->vm86_mode & VM86MD_SET_TS) || (p->v_cr0 & (CR0_TS | CR0_EM)) || !(p->v_eqp_byte & EQP_COPROC))
    return deliver(p, r, 7, r->error, true);
  if (!p->v_fpu_used) {
    // The host loads the process's coprocessor state and clears TS.
    p->v_fpu_used = 1;
    return VXL_TRAP_HOST;
  }
  _V_clr_cr0_bits(CR0_TS | CR0_EM);
  return VXL_TRAP_DONE;
}

}  // namespace

int _V_vm86_trap(nxe_regs* r) {
  vm86* p = _V_regbase_session(r);
  u32 trap = _V_trapno(r), error = r->error;
  if (!p) return VXL_TRAP_HOST;
  // A load of a guest LDT entry written since its check: checked now, and the instruction again.
  bool segment_fault = trap == 0xb || trap == 0xc || trap == 0xd;
  if (segment_fault && !v86(r) && _V_mldt_segment_fault(p, error)) return VXL_TRAP_DONE;
  switch (trap) {
    case 2: case 8: case 0x11: case 0x12: case 0xe:
      return VXL_TRAP_HOST;
    case 1:
      return deliver(p, r, trap, error, (p->vm86_mode & VM86MD_REAL_TF) && v86(r) && !guest_pe(p));
    case 6:
      return invalid_opcode(p, r);
    case 7:
      return device_not_available(p, r);
    case 0xb:
      if (_V_ldt_aflag > 1 && guest_pe(p) && _V_pmflt_to_windows(r, 0xb, 1, error) == 0) return VXL_TRAP_DONE;
      return deliver(p, r, trap, error, false);
    case 0xd:
      if (v86(r) && !guest_pe(p)) {
        _V_shutdown(r);
        return VXL_TRAP_DONE;
      }
      return deliver(p, r, trap, error, false);
    case 0x10:
      // The status word is kept for the emulator (int 0x22 function 9), the
      // exceptions cleared so that the next waiting instruction runs.
      if (!(p->v_eqp_byte & EQP_COPROC)) return VXL_TRAP_HOST;
      _V_fnstsw(&p->v_fpsw);
      _V_fnclex();
      _V_atomic_orl(&p->v_irbits, kFpuErrorPending);
      return VXL_TRAP_DONE;
    default:
      return deliver(p, r, trap, error, false);
  }
}
