// Records the emulator passes with SETUP_EM and LOAD_EM_PARAMS, and their check.
#pragma once

#include <hk/types.h>

#include "session.h"

// SETUP_EM. The request library defines the same record for the user side;
// both spell it alike, field for field, as one program may hold both.
struct em_setup {
    uint32_t cs;         // emulator code selector (low 16 bits)
    uint32_t v86_entry;  // entry for faults in virtual-8086 mode
    uint32_t pm_entry;   // entry for faults in protected mode
    uint32_t ss;         // emulator stack selector (low 16 bits)
    uint32_t stack;      // emulator stack top
};
static_assert(sizeof(em_setup) == 20, "emulator set-up record");

// LOAD_EM_PARAMS input.
struct em_load_args {
  u32 patch;      // the patch marker word
  u32 emvflag;    // the emulator's virtual flags
  u32 emidtr, emtr, emgdtr;
  u32 unused;
};
static_assert(sizeof(em_load_args) == 24, "emulator parameters");

// LOAD_EM_PARAMS output.
struct em_kernel_info {
  u32 ldt_aflag;
  u32 vflags_addr;  // kernel address of the session's v_flags (0: not reachable)
  u8 hosting_cpu;
  u8 have_fpu;
  u8 zero[2];
};
static_assert(sizeof(em_kernel_info) == 12, "kernel information");

// 0 when the record names a usable emulator for the session, else EINVAL.
int _V_check_em_setup(const vm86* vm86p, const em_setup& setup);
