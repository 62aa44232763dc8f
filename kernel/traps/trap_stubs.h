// The module's handlers of the host IDT gates: each receives the regbase
// frame of the interrupted process (trap number in the word before it) and
// leaves through the return path or by giving the exception to the host.
#pragma once

#include <hk/nxe.h>
#include <hk/types.h>

struct vm86;

// One hooked vector and its stub, in installation order.
struct vxl_idtfunc {
  u32 vector;
  nxe_gate_fn stub;
};
constexpr int VXL_NIDTFUNCS = 14;
extern const vxl_idtfunc _V_vxlIdtFuncs[VXL_NIDTFUNCS];

// The host's handler of vectors 0-18 as found when the gates went in.
struct trap_info {
  u32 handler;  // an nxe_gate_fn
  u8 intgate;   // 1: the host's gate was an interrupt gate, 0: a trap gate
};
constexpr int VXL_NUNIXIDT = 19;
extern trap_info _V_unix_idtfns[VXL_NUNIXIDT];

extern "C" {
void _V_div_err(nxe_regs* regbase);
void _V_single_step(nxe_regs* regbase);
void _V_break_point(nxe_regs* regbase);
void _V_into_ovflow(nxe_regs* regbase);
void _V_bound_err(nxe_regs* regbase);
void _V_invalid_opcode(nxe_regs* regbase);
void _V_dna(nxe_regs* regbase);
void _V_ext_ovr(nxe_regs* regbase);
void _V_ext_err(nxe_regs* regbase);
void _V_vxl_page_fault(nxe_regs* regbase);
void _V_seg_np(nxe_regs* regbase);
void _V_stack_flt(nxe_regs* regbase);
void _V_inv_tss(nxe_regs* regbase);
void _V_gp_trap(nxe_regs* regbase);
// Handler of a vector the module did not take over: the installation is broken.
void _V_idt_err(nxe_regs* regbase);
}

// The trap number in the word before regbase.
u32 _V_trapno(const nxe_regs* regbase);
void _V_set_trapno(nxe_regs* regbase, u32 trap);
// The session of the frame (its session link).
vm86* _V_regbase_session(const nxe_regs* regbase);
// 1 when the frame is host kernel code (VM clear, CS RPL 0).
int _V_kernel_mode(const nxe_regs* regbase);

// Return path: the pending-work check when the session asks for it, then
// back to user mode from regbase.
void _V_trap_return(nxe_regs* regbase);
// The exception of the frame's trap number goes to the host's own handler,
// with the interrupt state the host's gate would have given it.
void _V_give_to_host(nxe_regs* regbase);
// General protection fault of host kernel code.
void _V_km_gptrap(nxe_regs* regbase);
// The guest state cannot be continued: the session is shut down.
void _V_vm86_trap_failure(nxe_regs* regbase);
