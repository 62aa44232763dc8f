// Control registers and the kernel code selector as the host kernel lets
// module code see them, and the element-wise guarded copy of user memory.
#include <hk/system.h>
#include <hk/uaccess.h>

#include "cpu_regs.h"

u32 _V_os_cr0_val, _V_os_cr4_val;

namespace {
constexpr u16 kKernelCs = 0x10;
}

u32 _V_get_cr0() { return u32(read_cr0()); }
u32 _V_get_cr4() { return u32(read_cr4()); }
void _V_set_cr0_bits(u32 bits) { write_cr0(read_cr0() | bits); }
void _V_clr_cr0_bits(u32 bits) { write_cr0(read_cr0() & ~static_cast<unsigned long>(bits)); }
void _V_set_cr4_bits(u32 bits) { write_cr4(read_cr4() | bits); }
void _V_clr_cr4_bits(u32 bits) { write_cr4(read_cr4() & ~static_cast<unsigned long>(bits)); }

u16 _V_curr_cs() { return kKernelCs; }

void _V_save_os_cregs() {
  _V_os_cr0_val = _V_get_cr0();
  _V_os_cr4_val = _V_get_cr4();
}

u32 _V_vcopy(u32 source, u32 destination, u32 unit, u32 count, int direction) {
  u32 size = (unit == 2 || unit == 4) ? unit : 1;
  for (u32 i = 0; i < count; ++i) {
    void* to = reinterpret_cast<void*>(uintptr_t(destination + i * size));
    const void* from = reinterpret_cast<const void*>(uintptr_t(source + i * size));
    unsigned long left = direction == VCOPY_OUT ? copy_to_user(to, from, size) : copy_from_user(to, from, size);
    if (left) return i;
  }
  return count;
}
