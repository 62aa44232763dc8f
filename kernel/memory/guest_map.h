// What the guest sees of the memory image: the A20 wrap and shared mappings
// the emulator asks for.
#pragma once

#include <hk/types.h>

#include "core/session.h"

constexpr u32 VXL_IMAGE_VIEW = 0xB1000000;  // the whole image: guest physical P at VXL_IMAGE_VIEW + P
constexpr u32 VXL_MAP_SHARED_FIXED = 0x11;

// The 64 KB above 1 MB: the image's own pages (on) or guest memory from 0 (off).
void _V_vm86_gatea20(vm86* vm86p, int on);
int _V_map_wrap(vm86* vm86p);
// VXL_MMAP: a3 bytes at the page of a2, protection in a2's low 12 bits.
int _V_vxl_mmap(vm86* vm86p, u32 fd, u32 address_prot, u32 length, u32 offset);
int _V_vxl_munmap(vm86* vm86p, u32 address, u32 length);
