// Guest paging on and off: the flat view of guest memory, the page contexts
// while the guest pages, WIN_PAGE and LOAD_PTES, and mappings of the VM
// process made through whichever of the two is in place.
#pragma once

#include <hk/types.h>

#include "core/session.h"

constexpr s32 VXL_MAX_PTE_PAIRS = 4096;  // LOAD_PTES takes at most this many pairs

// The magnitude of an error of either sign: what a vm86 command answers.
int _V_errno(int error);

// WIN_PAGE and LOAD_PTES: 0 or a positive error.
int _V_win_page(vm86* vm86p, u32 on, u32 context, u32 cr3);
int _V_load_ptes(vm86* vm86p, u32 entries, u32 count, u32 id);

// mmap_k and munmap_k in the calling process, through the page layer's
// global context while the guest pages (the guest's range then refused).
long _V_mmap(u32 address, u32 length, int prot, int flags, int fd, u32 offset, int* error);
int _V_munmap(u32 address, u32 length);

// The flat view: guest address A is process address A, from the memory
// image, with the device memory registered. 0 or the mapping's error.
int _V_vpg_restore_linear_map(vm86* vm86p);
// START_VM: the flat view, once the memory image is registered.
int _V_vpg_init_vmem_contexts(vm86* vm86p);
int _V_vpg_paging_off_to_on(vm86* vm86p);
// VM exit: everything paging holds goes; the memory image stays as it is.
void _V_vpg_cleanup(vm86* vm86p);
