// Device memory a session shows its guest in place of image memory: the
// session's list of regions, which the flat view maps again and the mmap
// entry of the system node finds by file offset (the guest address).
#pragma once

#include <hk/types.h>

#include "core/session.h"

enum : u32 {
  DEVMEM_KERNEL_VIRTUAL = 0,  // pages of kernel memory
  DEVMEM_PHYSICAL = 1,
};

struct vxl_devmem {
  vxl_devmem* next;
  u32 guest;   // guest address, also the file offset it is mapped under
  u32 length;  // bytes
  u32 kind;    // DEVMEM_*
  u32 base;    // kernel virtual or physical address of its first byte
};
static_assert(sizeof(vxl_devmem) == 20, "device-memory record");

// 0, or ENOMEM when the region could not be registered.
int _V_vpg_add_devmem(vm86* vm86p, u32 address, u32 pages, u32 base, u32 kind);
// Only a region of this address and size goes.
void _V_vpg_del_devmem(vm86* vm86p, u32 address, u32 pages);
// The region whose range holds address, or null.
vxl_devmem* _V_vpg_find_devmem(vm86* vm86p, u32 address);
void _V_vpg_cleanup_devmem(vm86* vm86p);
