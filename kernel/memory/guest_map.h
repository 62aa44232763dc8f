// What the guest sees of the memory image: the A20 wrap, shared mappings the
// emulator asks for, write tracking of Windows display memory, and device
// memory attached in place of image pages.
#pragma once

#include <hk/types.h>

#include "core/session.h"
#include "image_view.h"

constexpr u32 VXL_DSP_BYTES = 0x20000;  // the display memory SET_WIN_DSPVIRTBASE tracks
constexpr u32 VXL_LOWDSP_BASE = 0xA0000;

// The 64 KB above 1 MB: the image's own pages (on) or guest memory from 0 (off).
void _V_vm86_gatea20(vm86* vm86p, int on);
int _V_map_wrap(vm86* vm86p);
// VXL_MMAP: a3 bytes at the page of a2, protection in a2's low 12 bits.
int _V_vxl_mmap(vm86* vm86p, u32 fd, u32 address_prot, u32 length, u32 offset);
int _V_vxl_munmap(vm86* vm86p, u32 address, u32 length);
// SET_WIN_DSPVIRTBASE: start (a page-aligned guest address) or stop (0) tracking.
int _V_set_dsp_virtbase(vm86* vm86p, u32 address);
// The written pages of the range (pages of 4 KB), re-armed.
u32 _V_chk_dirty(vm86* vm86p, u32 address, u32 pages);
int _V_clr_dirty();
u32 _V_getvm86vaddr();
u32 _V_find_attach_addr();
// Device memory at a guest or image-view address: 0, 1 (unmapping failed) or 2 (mapping failed).
int _V_attachmem(vm86* vm86p, u32 address, u32 device, u32 pages, u32 kind);
int _V_detachmem(vm86* vm86p, u32 address, u32 pages);
