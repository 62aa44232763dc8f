// Pending work on the way back to the guest, and delivery of interrupts and
// exceptions into the guest: its real-mode vector table, the IDT of its own
// protected-mode system, or the emulator.
#pragma once

#include <hk/types.h>

#include "core/session.h"

struct nxe_regs;

// Interrupt acknowledges that answered no vector.
extern u32 _V_cnt_badvecs;

// The return-to-user hook and the pending-work step of every trap return path.
void chkvm86ints(nxe_regs* regbase);

// Reflects vector through the real-mode vector table of a plain DOS guest.
void _V_vmdeliverint(vm86* vm86p, nxe_regs* regbase, int vector);

// Register interface of the IDT delivery: vector in bits 0-7, the error code in 16-31.
enum : u32 {
  INTW_EXCEPTION = 0x100,  // return EIP not advanced, gate DPL not tested
  INTW_ERRCODE = 0x200,    // an error code is pushed
};
// From nested virtual-8086 mode into the guest system's IDT; the emulator when that does not fit.
void _V_vv86_int_to_win(nxe_regs* regbase, u32 event);
void _V_vm86flt_to_windows(nxe_regs* regbase, int vector, int has_error, u32 error);
// From guest protected mode (rings 2 and 3): 0 delivered, -1 not.
int _V_pmenh_int2win(nxe_regs* regbase, u32 event);
int _V_pmflt_to_windows(nxe_regs* regbase, int vector, int has_error, u32 error);
// The guest's descriptor of a GDT selector, from the GDT image the emulator
// keeps: false when there is none (or it is no code or data segment).
bool _V_guest_gdt_entry(const vm86* vm86p, u32 selector, u32* low, u32* high);
// General-protection fault with error code 0 into the guest system.
void _V_vv86_gptrap_to_win(nxe_regs* regbase);
int _V_pm_win_gpfault(nxe_regs* regbase);
