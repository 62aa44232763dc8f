// Where the virtual machine process sees guest memory, and the words its
// mappings are made with.
#pragma once

#include <hk/types.h>

// The whole image, guest physical P at VXL_IMAGE_VIEW + P; the guest's linear
// addresses end where it begins.
constexpr u32 VXL_IMAGE_VIEW = 0xB1000000;
constexpr u32 VXL_MAP_SHARED_FIXED = 0x11;
// Protection words of the mapping calls.
enum : int { VXL_PROT_READ = 0x1, VXL_PROT_WRITE = 0x2, VXL_PROT_EXEC = 0x4, VXL_PROT_USER = 0x8 };
constexpr int VXL_PROT_ALL = 0xf;
