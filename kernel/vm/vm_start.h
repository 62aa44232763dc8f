// Start of the guest: START_VM and the server's DOSSVR_READY.
#pragma once

#include <hk/nxe.h>
#include <hk/types.h>

#include "core/session.h"

// START_VM: waits for the server's ready signal, then the calling process
// returns to user mode in virtual-8086 mode at CS:IP with SS:SP.
int _V_start_vm(vm86* vm86p, u32 sssp, u32 csip, u32 sync_bits);
// DOSSVR_READY: lets a waiting START_VM go on, wakes a sleeping machine.
int _V_dossvr_ready(vm86* vm86p);
// The saved frame of a first entry into virtual-8086 mode.
void _V_build_v86_frame(nxe_regs* regs, u32 sssp, u32 csip);
// The boot bytes of the BIOS data area: floppy drives at 0x48F, coprocessor bit at 0x410.
void _V_patch_flop(vm86* vm86p);
void _V_patch_coproc(vm86* vm86p);
