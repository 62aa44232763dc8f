// Records the emulator passes with SETUP_EM and LOAD_EM_PARAMS, and their check.
#pragma once

#include <hk/types.h>
#include <sysdev.h>  // em_setup, the SETUP_EM record both sides pass

#include "core/session.h"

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
