// The host processor's class from the EFLAGS bits it lets software toggle.
#include "cpu_class.h"

// Finds the processor class by testing which EFLAGS bits can be changed, and asks CPUID for the
// family only once the ID bit proves that the instruction exists.
s32 _V_hosting_cpu;

namespace {

constexpr u32 kEflagsAC = 0x40000;
constexpr u32 kEflagsID = 0x200000;

// Flips the bit, reads the flags back and restores the earlier flags before comparing.
bool toggles(u32 bit) {
  u32 before, after;
  __asm__ volatile(
      "pushfl\n\t"
      "popl %0\n\t"
      "movl %0, %1\n\t"
      "xorl %2, %1\n\t"
      "pushl %1\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %1\n\t"
      "pushl %0\n\t"
      "popfl"
      : "=&r"(before), "=&r"(after)
      : "ri"(bit)
      : "cc");
  return ((before ^ after) & bit) != 0;
}

}  // namespace

void _V_cpuid() {
  if (!toggles(kEflagsAC)) {
    _V_hosting_cpu = 3;
  } else if (!toggles(kEflagsID)) {
    _V_hosting_cpu = 4;
  } else {
    u32 eax = 1, ebx, ecx = 0, edx;
    __asm__ volatile("cpuid" : "+a"(eax), "=b"(ebx), "+c"(ecx), "=d"(edx));
    // The family is in bits 8 to 11: 0x543 gives 5.
    _V_hosting_cpu = s32((eax >> 8) & 0xf);
  }
}
