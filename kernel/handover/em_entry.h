// Hand-over of guest events to the emulator image at ring 1: the emFrame on
// the emulator's stack and the rewritten user state.
#pragma once

#include <em_interface.h>  // emFrame, the frame both sides read
#include <hk/types.h>

#include "memory/guest_contexts.h"

struct nxe_regs;
struct vm86;

enum : u32 {
  VM86MD_SET_TS = 0x40,     // the emulator asked for TS
  VM86MD_REAL_TF = 0x80,    // real-mode guest single-steps
};

enum : u32 {
  EFL_CF = 0x1, EFL_TF = 0x100, EFL_IF = 0x200, EFL_DF = 0x400, EFL_IOPL = 0x3000,
  EFL_NT = 0x4000, EFL_RF = 0x10000, EFL_VM = 0x20000, EFL_AC = 0x40000,
};
constexpr u32 CR0_PE = 0x1, CR0_MP = 0x2, CR0_EM = 0x4, CR0_TS = 0x8;

// The guest's flags as the guest sees them: real flags with the virtual ones.
u32 _V_guest_eflags(const vm86* vm86p, u32 eflags);

// An event of a virtual-8086 guest to the emulator's virtual-8086 entry.
void _V_emvm86flt(vm86* vm86p, nxe_regs* regbase, int trap, u32 error);
// An event of protected-mode code (guest or emulator) to its protected-mode entry.
void _V_pmdeliverint(vm86* vm86p, nxe_regs* regbase, int trap, u32 error);
// A page fault while the emulator runs.
void _V_pgflt_in_em(vm86* vm86p, nxe_regs* regbase, u32 error);
