// LOAD_HLT_PATCHES: where the emulator keeps its table of HLT patch points.
#include <hk/kernel.h>

#include "descriptors.h"
#include "hlt_patches.h"

int _V_in_emulator(u32 address, u32 length) {
  return address >= VXL_EM_BASE && address < VXL_USER_TOP && length <= VXL_USER_TOP - address;
}

int _V_load_hlt_patches(vm86* p, u32 mask, u32 buckets, u32 insts) {
  if (mask) {
    // A mask of low bits picks one of mask + 1 buckets; the array lies in the emulator.
    if (mask > HLT_MAX_MASK || (mask & (mask + 1))) return EINVAL;
    if (!_V_in_emulator(buckets, (mask + 1) * u32(sizeof(hlt_bucket)))) return EINVAL;
  }
  p->pm_numhpatches = mask;
  p->pm_hpatchaddrs = reinterpret_cast<u32*>(uintptr_t(buckets));
  p->pm_hpatchinsts = reinterpret_cast<u32*>(uintptr_t(insts));
  return 0;
}
