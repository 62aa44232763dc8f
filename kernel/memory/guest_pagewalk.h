// The guest's page walk while its paging is on: translation of guest linear
// ranges, host page faults in the guest's range resolved from the guest's
// own tables (accessed and dirty bits kept as the processor would), and the
// faults that belong to the guest queued for it.
#pragma once

#include <hk/nxe.h>
#include <hk/types.h>

#include "core/session.h"

constexpr u32 VXL_MAXWINPHYS = 0x4000000;  // guest frames end here, or at the end of guest memory before
constexpr u32 PF_PROTECTION = 0x1, PF_WRITE = 0x2, PF_USER = 0x4;  // page-fault error code

extern u32 _V_vpg_cnt_pgon_fault, _V_vpg_cnt_pgoff_fault, _V_vpg_cnt_virt_pgflt;

// The image-view addresses of the pages that hold [linear, linear + length),
// at most max of them: their number, or -1.
int _V_win_vir2phys(vm86* vm86p, u32 linear, s32 length, u32* pages, int max);
// 1 when the page is now mapped in the current guest context; 0 when the
// guest's tables refuse it (error bit 0: clear absent, set a protection violation).
int _V_get_win_mapping(vm86* vm86p, u32 linear, u32* error);
// The page-fault entry of a VM process: 0 handled. wfltok 1 lets the fault
// be queued for the guest.
int _V_vpg_pgfault(vm86* vm86p, u32 error, u32 address, int wfltok);
// Queues a page fault for delivery into the guest: 0, or -1 when the caller
// is not the session's VM process.
int _V_win_pgfault(vm86* vm86p, u32 address, u32 error);
// An access emulated for the guest (a port string instruction, a fetch) that
// the guest's tables refuse: the fault goes to the guest; -1 when there is none.
int _V_vpg_pgflt_to_win(nxe_regs* regbase, u32 address, u32 length, int write, int kernel);
// A kernel copy's fault on the guest's range of a VM process with guest
// paging on: 0 when the copy may be tried again.
int _V_vpg_kfault(u32 address, u32 error);
