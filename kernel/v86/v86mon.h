// The virtual-8086 monitor: general-protection faults of virtual-8086 code,
// resolved in the kernel where the instruction allows it.
#pragma once

#include <hk/types.h>

#include "core/session.h"

struct nxe_regs;

// Bits of the guest's virtual flags kept in v_flags.
enum : u32 {
  VF_IF = 0x200,
  VF_IOPL = 0x3000,
  VF_NT = 0x4000,
  VF_VM = 0x20000,  // nested mode: the code belongs to a guest protected-mode system
  VF_AC = 0x40000,
  V_VFLAGBITS = 0x67200,
};

// Nested-mode actions by first opcode byte.
enum : u8 { A_VMON = 0, A_EM, A_WIN, A_IOPL, A_IOIM, A_IODX, A_INTN, A_HLT };
extern const u8 _V_vv86_actions[256];

// The next value a read of the display status register answers (shared by all sessions).
extern u8 _V_vd_retrace;

// Special ports.
enum : u32 {
  VEXAL_CURSOR_PORT = 0xa00,  // also 0xa01
  VEXAL_CODEPAGE_PORT = 0xa04,
};

// What the monitor made of a fault.
enum vmon_outcome : int {
  VMON_RETURN,    // done: back to the guest at once
  VMON_FINISH,    // done: pending work, else the single-step trap when TF is set
  VMON_PENDING,   // done: pending work only
  VMON_SLEEP,     // HLT passed: the machine sleeps, then finishes
  VMON_EMULATOR,  // to the emulator with trap and error
  VMON_GUEST_GP,  // general-protection fault (error 0) to the guest system
  VMON_GUEST_INT, // software interrupt `trap` through the guest system's IDT
  VMON_SHUTDOWN,  // the session cannot go on
  VMON_UNHANDLED, // not an instruction the monitor handles
};
struct vmon_result {
  vmon_outcome outcome;
  u32 trap, error;
};

// The fast path's decision for the fault on the frame; the guest state in the
// frame already reflects what was done.
vmon_result _V_vmon_fast(vm86* vm86p, nxe_regs* regbase);
// The decoder's decision (prefixes, 32-bit flag forms, port instructions).
vmon_result _V_vmon_decode(vm86* vm86p, nxe_regs* regbase);

// General-protection fault with EFLAGS.VM set, from _V_gp_trap. Pending work has
// run when due. Answers 1 when the guest's TF asks for the single-step trap (the
// caller raises trap 1 on the frame through _V_vm86_trap), else 0; the caller then
// returns to user mode.
int _V_vm86_gpflt(nxe_regs* regbase);
// The decoder: 1 when the instruction was handled or handed on, 0 when not.
int _V_vmonitor(nxe_regs* regbase);

// What a port instruction of a nested-mode guest needs: the I/O monitor mode
// (IOMON_DIRECT, IOMON_DEVICES), or one of these.
enum : int {
  VV86IO_FETCH_FAILED = 1,  // the port byte could not be read
  VV86IO_TO_WIN = 0x14,     // reflected to the guest system as a general-protection fault
  VV86IO_TO_EM = 0x15,      // handed to the emulator
  VV86IO_FETCH_TO_WIN = 0x16,  // the port byte's page fault reflected to the guest system
};
