// Device memory a session registered for mapping through its nodes.
#pragma once

#include <hk/types.h>

struct vm86;

enum : u32 {
  DEVMEM_KERNEL_VIRTUAL = 0,  // pages of kernel memory
  DEVMEM_PHYSICAL = 1,
};

struct vxl_devmem {
  u32 start;  // file offset where the region begins
  u32 size;
  u32 base;   // kernel virtual or physical address of its first byte
  u32 kind;   // DEVMEM_*
};

// The session's region that holds the offset, or null.
const vxl_devmem* _V_devmem_find(vm86* vm86p, u32 offset);
