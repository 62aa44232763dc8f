// The handlers of the module's IDT gates. The host builds regbase from the
// interrupted state for every event; a stub decides whether the event is the
// host's (host kernel code, a process that is no virtual machine) or the
// module's, and leaves through the return path or the host's own handler.
#include <hk/kernel.h>
#include <hk/system.h>

#include "core/cpu_regs.h"
#include "core/session.h"
#include "handover/em_entry.h"
#include "handover/shutdown.h"
#include "memory/guest_pagewalk.h"
#include "pm_fastpath.h"
#include "trap_dispatch.h"
#include "trap_stubs.h"
#include "v86/deliver.h"
#include "v86/v86mon.h"

trap_info _V_unix_idtfns[VXL_NUNIXIDT];

namespace {

constexpr u32 kErrorExt = 0x1;  // the event came from outside the instruction
constexpr u32 kDr6Bs = 0x4000, kDr6Bt = 0x8000;

// DR6 reports a single step, a task switch trap, or a breakpoint that DR7 enables.
bool debug_event(u32 dr6, u32 dr7) {
  if (dr6 & (kDr6Bs | kDr6Bt)) return true;
  for (u32 i = 0; i < 4; ++i)
    if ((dr6 & (1u << i)) && (dr7 & (3u << (2 * i)))) return true;
  return false;
}

}  // namespace

const vxl_idtfunc _V_vxlIdtFuncs[VXL_NIDTFUNCS] = {
    {0, _V_div_err},         {1, _V_single_step},      {3, _V_break_point},   {4, _V_into_ovflow},
    {5, _V_bound_err},       {6, _V_invalid_opcode},   {7, _V_dna},           {9, _V_ext_ovr},
    {16, _V_ext_err},        {14, _V_vxl_page_fault},  {11, _V_seg_np},       {12, _V_stack_flt},
    {10, _V_inv_tss},        {13, _V_gp_trap},
};

u32 _V_trapno(const nxe_regs* regbase) { return reinterpret_cast<const u32*>(regbase)[-1]; }
void _V_set_trapno(nxe_regs* regbase, u32 trap) { reinterpret_cast<u32*>(regbase)[-1] = trap; }
vm86* _V_regbase_session(const nxe_regs* regbase) { return reinterpret_cast<vm86*>(uintptr_t(regbase->session)); }
int _V_kernel_mode(const nxe_regs* regbase) { return !(regbase->eflags & EFL_VM) && !(regbase->cs & 3); }

void _V_trap_return(nxe_regs* regbase) {
  vm86* p = _V_regbase_session(regbase);
  if (p && (p->v_irbits & VI_CHECK_THESE)) chkvm86ints(regbase);
  nxe_process_trapret(regbase);
}

void _V_give_to_host(nxe_regs* regbase) {
  u32 trap = _V_trapno(regbase);
  const trap_info* host = trap < VXL_NUNIXIDT ? &_V_unix_idtfns[trap] : nullptr;
  if (!host || !host->handler) {
    _V_idt_err(regbase);
    return;
  }
  if (!host->intgate && (regbase->eflags & EFL_IF)) {
    sti();
  } else {
    cli();
  }
  reinterpret_cast<nxe_gate_fn>(uintptr_t(host->handler))(regbase);
}

void _V_vm86_trap_failure(nxe_regs* regbase) {
  _V_shutdown(regbase);
  _V_trap_return(regbase);
}

// Host kernel code on this host faults on guest memory only through the
// guarded copies, which answer a fault code, and loads a null selector for a
// bad data segment itself; what reaches the gate is its return to a guest
// CS or SS the guest may not have, or a debug event raised on its way.
void _V_km_gptrap(nxe_regs* regbase) {
  if ((regbase->error & kErrorExt) && debug_event(_V_get_dr6(), _V_get_dr7())) {
    _V_single_step(regbase);
    return;
  }
  _V_set_trapno(regbase, 13);
  _V_vm86_trap_failure(regbase);
}

namespace {

// An event of a virtual machine process in user mode: the module's.
bool ours(const nxe_regs* regbase) { return !_V_kernel_mode(regbase) && _V_regbase_session(regbase); }

void dispatch(nxe_regs* regbase, u32 trap) {
  _V_set_trapno(regbase, trap);
  sti();
  if (_V_vm86_trap(regbase) == VXL_TRAP_DONE) {
    _V_trap_return(regbase);
  } else {
    _V_give_to_host(regbase);
  }
}

void common(nxe_regs* regbase, u32 trap) {
  _V_set_trapno(regbase, trap);
  if (ours(regbase)) {
    dispatch(regbase, trap);
  } else {
    _V_give_to_host(regbase);
  }
}

}  // namespace

extern "C" {

void _V_div_err(nxe_regs* regbase) { common(regbase, 0); }
void _V_single_step(nxe_regs* regbase) { common(regbase, 1); }
void _V_break_point(nxe_regs* regbase) { common(regbase, 3); }
void _V_into_ovflow(nxe_regs* regbase) { common(regbase, 4); }
void _V_bound_err(nxe_regs* regbase) { common(regbase, 5); }
void _V_invalid_opcode(nxe_regs* regbase) { common(regbase, 6); }
void _V_ext_ovr(nxe_regs* regbase) { common(regbase, 9); }
// The coprocessor status of host code is not readable here: the host's handler takes it.
void _V_ext_err(nxe_regs* regbase) { common(regbase, 16); }

void _V_dna(nxe_regs* regbase) {
  _V_set_trapno(regbase, 7);
  if (_V_kernel_mode(regbase)) {
    _V_clr_cr0_bits(CR0_TS);
    nxe_process_trapret(regbase);
    return;
  }
  common(regbase, 7);
}

// A page fault of a VM process whose guest pages or whose writes are
// tracked is the module's first; the rest, and every fault of kernel code
// (which on this host never faults: its copies answer a fault code), are the host's.
void _V_vxl_page_fault(nxe_regs* regbase) {
  _V_set_trapno(regbase, 14);
  vm86* p = _V_regbase_session(regbase);
  if (!ours(regbase) || !(p->vm86_mode & VM86MD_PAGE_CHECK)) {
    _V_give_to_host(regbase);
    return;
  }
  u32 address = _V_getcr2();
  sti();
  if (_V_vpg_pgfault(p, regbase->error, address, 1) == 0) {
    _V_trap_return(regbase);
    return;
  }
  cli();
  _V_setcr2(address);  // a fault taken meanwhile may have changed it
  _V_give_to_host(regbase);
}

void _V_seg_np(nxe_regs* regbase) {
  _V_set_trapno(regbase, 11);
  if (_V_kernel_mode(regbase) && _V_regbase_session(regbase)) {
    _V_vm86_trap_failure(regbase);
    return;
  }
  common(regbase, 11);
}

void _V_stack_flt(nxe_regs* regbase) {
  _V_set_trapno(regbase, 12);
  if (_V_kernel_mode(regbase) && _V_regbase_session(regbase)) {
    _V_vm86_trap_failure(regbase);
    return;
  }
  common(regbase, 12);
}

void _V_inv_tss(nxe_regs* regbase) {
  _V_set_trapno(regbase, 10);
  if (!ours(regbase)) {
    _V_give_to_host(regbase);
    return;
  }
  sti();
  _V_pm_iret(regbase);
}

void _V_gp_trap(nxe_regs* regbase) {
  _V_set_trapno(regbase, 13);
  vm86* p = _V_regbase_session(regbase);
  if (!p) {
    _V_give_to_host(regbase);
  } else if (regbase->eflags & EFL_VM) {
    if (_V_vm86_gpflt(regbase)) {
      dispatch(regbase, 1);
    } else {
      nxe_process_trapret(regbase);
    }
  } else if (regbase->cs & 3) {
    _V_do_pmchecks(regbase);
  } else {
    _V_km_gptrap(regbase);
  }
}

void _V_idt_err(nxe_regs*) {
  printk("<0>Vexal - Improper IDT installation\n");
  send_sig(9, current, 1);
}

}  // extern "C"
