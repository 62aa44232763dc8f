// int 0x22 from the emulator: function 2 puts the guest back into the
// process's user state from the frame on the emulator's stack; 3 to 9 are
// small services.
#include <hk/kernel.h>
#include <hk/uaccess.h>

#include "core/cpu_regs.h"
#include "core/locks.h"
#include "core/session.h"
#include "devices/pic.h"
#include "em_kfuncs.h"
#include "handover/descriptors.h"
#include "handover/em_entry.h"
#include "handover/em_setup.h"
#include "trap_stubs.h"
#include "v86/v86mon.h"
#include "v86/vm_sleep.h"

namespace {

constexpr u32 kKernelFlags = 0xfffdb22a;  // IF, IOPL and the rest stay the kernel's
constexpr u32 kFrameFlags = 0x24dd5;      // arithmetic flags, TF, DF, NT, VM from the frame
constexpr u32 kGuestRpl = 0x2;            // guest privilege 0 runs at ring 2

void swap_emu_dscrs(vm86* p, bool protected_mode) {
  if (bool(p->v_emdscr_swapped & 1) == protected_mode) return;
  p->v_emdscr_swapped ^= 1;
  _V_swap_emu_idt_dscrs(p);
}

void resume(vm86* p, nxe_regs* r) {
  pmkf_resume resume_frame;
  u32 at = r->esp + PMKF_RESUME_OFFSET;
  if (copy_from_user(&resume_frame, reinterpret_cast<const void*>(uintptr_t(at)), sizeof resume_frame)) {
    // Nothing to resume from: the machine ends with its process.
    printk("<3>Vexal: resume frame at %x not readable, ending the machine\n", at);
    _V_atomic_orl(&p->v_irbits, VI_SHUTDOWN);
    send_sig(9, current, 1);
    return;
  }
  const emFrame& f = resume_frame.frame;
  r->eax = resume_frame.eax;
  r->eip = f.eip;
  r->cs = f.cs;
  r->esp = f.esp;
  r->ss = f.ss;
  r->v86_es = f.es;
  r->v86_ds = f.ds;
  r->v86_fs = f.fs;
  r->v86_gs = f.gs;
  p->v_flags = f.eflags & V_VFLAGBITS;
  u32 eflags = (r->eflags & kKernelFlags) | (f.eflags & kFrameFlags);
  if ((p->v_eqp_byte & EQP_COPROC) && !(p->v_cr0 & (CR0_TS | CR0_EM)) && (f.cr0 & (CR0_TS | CR0_EM)))
    _V_set_cr0_bits(CR0_TS);
  p->v_cr0 = f.cr0;
  p->v_cr2 = f.cr2;
  bool real_mode = !(f.cr0 & CR0_PE);
  if (real_mode) eflags |= EFL_VM;
  // The frame's NT is the guest's own (in v_flags); protected-mode code
  // always runs with the real one set, so that its IRET comes here.
  if (!(eflags & EFL_VM)) eflags |= EFL_NT;
  if (real_mode && (f.eflags & EFL_TF)) {
    p->vm86_mode |= VM86MD_REAL_TF;
  } else {
    p->vm86_mode &= ~u32(VM86MD_REAL_TF);
  }
  r->eflags = eflags;
  if (eflags & EFL_VM) {
    _V_vxl_to_vm86_mode(p);
    swap_emu_dscrs(p, false);
  } else {
    swap_emu_dscrs(p, true);
    r->cs |= kGuestRpl;
    r->ss |= kGuestRpl;
  }
  if (p->v_irbits & VI_HWINTS_SAVED) _V_reenable_ints(p, r);
}

}  // namespace

void _V_vxlpmkfunc(nxe_regs* r) {
  vm86* p = _V_regbase_session(r);
  r->eip += 2;
  if (!p) return;
  switch (r->eax & 0xffff) {
    case PMKF_RESUME:
      resume(p, r);
      break;
    case PMKF_FPU_IRQ: {
      SessionLock hold(p);
      _V_vmirq(p->v8259_vptr, 13, 0);
      break;
    }
    case PMKF_SLEEP:
      _V_atomic_orl(&p->v_flags, EFL_IF);
      _V_f86_sleepvm86(p);
      break;
    case PMKF_FASTPM_ON: {
      LockHold hold(p->vxl_v_vm86lock, LockHold::kPlain);
      _V_atomic_orl(&p->v_irbits, VI_FASTPM);
      break;
    }
    case PMKF_FASTPM_OFF: {
      LockHold hold(p->vxl_v_vm86lock, LockHold::kPlain);
      _V_atomic_andl(&p->v_irbits, ~u32(VI_FASTPM));
      break;
    }
    case PMKF_SET_TS:
      p->vm86_mode |= VM86MD_SET_TS;
      _V_set_cr0_bits(CR0_TS);
      break;
    case PMKF_CLR_TS:
      p->vm86_mode &= ~u32(VM86MD_SET_TS);
      if (p->v_fpu_used && !(p->v_cr0 & (CR0_TS | CR0_EM))) _V_clr_cr0_bits(CR0_TS);
      break;
    case PMKF_GET_FPSW:
      r->eax = p->v_fpsw;
      break;
    default:
      break;
  }
}
