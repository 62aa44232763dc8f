// The emulator's selectors, entries and stack, the parameters exchanged with
// it, the mode switch of the process's task, and the saved user registers.
#pragma once

#include <hk/nxe.h>
#include <hk/types.h>

#include "core/session.h"

constexpr u32 EM_FRAME_BYTES = 52;   // the largest frame written below the stack top
constexpr u32 VM86MD_PROTECTED = 0x1;
constexpr u32 VM86F_ENH_MODE = 0x10;
constexpr u32 V86_SEG_BYTES = 16;    // segment registers saved only for virtual-8086 mode

// Where the session's v_flags word lies in the kernel as its processes see it; 0 out of reach.
u32 _V_vflags_kernel_addr(const vm86* vm86p);

int _V_setup_em(vm86* vm86p, u32 setup);
int _V_load_em_params(vm86* vm86p, u32 args, u32 info, s32* result);
int _V_get_flopinfo(s32* result);
int _V_set_win_highvmbase(vm86* vm86p, u32 base);
int _V_set_win_enh_mode(vm86* vm86p, u32 on);

// The calling process's saved user registers; null outside a process.
nxe_regs* _V_vxlGetRegBase();
void _V_vxl_to_vm86_mode(vm86* vm86p);
void _V_vxl_to_protected_mode(vm86* vm86p);
// The private TSS's ring-1 stack.
int _V_vxlSetStack(vm86* vm86p, u16 selector, u32 top);
// The calling process's saved SS and CS.
void _V_vxlSetAR(u16 ss, u16 cs);
