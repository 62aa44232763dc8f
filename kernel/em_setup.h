// The emulator's selectors, entries and stack, the parameters exchanged with
// it, the mode switch of the process's task, and the saved user registers.
#pragma once

#include <hk/nxe.h>
#include <hk/types.h>

#include "session.h"

// SETUP_EM.
struct em_setup {
  u32 code_sel;   // low 16 bits used
  u32 v86_entry;  // faults in virtual-8086 mode
  u32 pm_entry;   // faults in protected mode
  u32 stack_sel;  // low 16 bits used
  u32 stack_top;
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

constexpr s32 EM_INTERFACE_ID = 5;
constexpr u32 EM_FRAME_BYTES = 52;   // the largest frame written below the stack top
constexpr u32 VM86MD_PROTECTED = 0x1;
constexpr u32 VM86F_ENH_MODE = 0x10;
constexpr u32 V86_SEG_BYTES = 16;    // segment registers saved only for virtual-8086 mode

// 0 when the record names a usable emulator for the session, else EINVAL.
int _V_check_em_setup(const vm86* vm86p, const em_setup& setup);

int _V_setup_em(vm86* vm86p, u32 setup);
int _V_load_em_params(vm86* vm86p, u32 args, u32 info, s32* result);
int _V_get_flopinfo(s32* result);
int _V_set_win_highvmbase(vm86* vm86p, u32 base);
int _V_set_win_enh_mode(vm86* vm86p, u32 on);

// The calling process's saved user registers.
nxe_regs* _V_vxlGetRegBase();
void _V_vxl_to_vm86_mode(vm86* vm86p);
void _V_vxl_to_protected_mode(vm86* vm86p);
// The private TSS's ring-1 stack.
int _V_vxlSetStack(vm86* vm86p, u16 selector, u32 top);
// The calling process's saved SS and CS.
void _V_vxlSetAR(u16 ss, u16 cs);
