// The host layer of the image: the machine itself, at ring 1 inside the
// virtual machine process.
#include "host_layer.h"

#include <em_interface.h>

#include "runtime/syscalls.h"

namespace {
constexpr uint32_t kMemoryImage = 0xB1000000;  // guest physical 0 in the process
constexpr uint32_t kIdFlag = 0x200000;

// EFLAGS with the ID bit forced to want; true when the processor kept it.
bool id_flag_sticks(bool want) {
  uint32_t flags;
  asm volatile(
      "pushfl\n\t"
      "popl %0\n\t"
      "andl %2, %0\n\t"
      "orl %1, %0\n\t"
      "pushl %0\n\t"
      "popfl\n\t"
      "pushfl\n\t"
      "popl %0"
      : "=&r"(flags)
      : "ri"(want ? kIdFlag : 0), "ri"(~kIdFlag)
      : "cc");
  return bool(flags & kIdFlag) == want;
}
}  // namespace

uint8_t* guestLinear(uint32_t linear) { return reinterpret_cast<uint8_t*>(uintptr_t(linear)); }
uint8_t* guestPhysical(uint32_t physical) { return reinterpret_cast<uint8_t*>(uintptr_t(kMemoryImage + physical)); }

void outb(uint16_t port, uint8_t value) { asm volatile("outb %b0, %w1" : : "a"(value), "d"(port)); }
void outw(uint16_t port, uint16_t value) { asm volatile("outw %w0, %w1" : : "a"(value), "d"(port)); }
uint8_t inb(uint16_t port) {
  uint8_t value;
  asm volatile("inb %w1, %b0" : "=a"(value) : "d"(port));
  return value;
}
uint16_t inw(uint16_t port) {
  uint16_t value;
  asm volatile("inw %w1, %w0" : "=a"(value) : "d"(port));
  return value;
}

uint32_t emKernelFunction(uint32_t function) {
  uint32_t eax = function;
  // The memory clobber makes the compiler finish pending stores before the call and reload values
  // after it.
  asm volatile("int $0x22" : "+a"(eax) : : "memory");
  return eax;
}

int32_t emVm86Request(int fd, sysCallT* block) { return emrt::ioctl(fd, 0, block); }

void emPutLdtEntry(const void* source, uint32_t index) {
  const uint32_t* w = static_cast<const uint32_t*>(source);
  // ES is put back because compiled code expects it to be the flat data segment. The operands are
  // registers, since the push would shift any ESP-relative address. Entry 5 is written at offset
  // 40.
  asm volatile(
      "pushl %%es\n\t"
      "movw %w2, %%es\n\t"
      "movl %0, %%es:(%3)\n\t"
      "movl %1, %%es:4(%3)\n\t"
      "popl %%es"
      :
      : "r"(w[0]), "r"(w[1]), "r"(uint32_t(EM_SEL_LDT_ALIAS)), "r"(index * 8)
      : "memory");
}

void emGetLdtEntry(void* destination, uint32_t index) {
  uint32_t low, high;
  asm volatile(
      "pushl %%es\n\t"
      "movw %w2, %%es\n\t"
      "movl %%es:(%3), %0\n\t"
      "movl %%es:4(%3), %1\n\t"
      "popl %%es"
      : "=&r"(low), "=&r"(high)
      : "r"(uint32_t(EM_SEL_LDT_ALIAS)), "r"(index * 8)
      : "memory");
  uint32_t* w = static_cast<uint32_t*>(destination);
  w[0] = low;
  w[1] = high;
}

uint32_t wnGetKernVflags() {
  uint32_t value;
  asm volatile(
      "pushl %%es\n\t"
      "movw %w1, %%es\n\t"
      "movl %%es:0, %0\n\t"
      "popl %%es"
      : "=r"(value)
      : "r"(uint32_t(EM_SEL_KERN_VFLAGS))
      : "memory");
  return value;
}

// Compares this call's own frame address with the floor. An address below EM_LOAD_ADDR answers
// false too, so a stack outside the image does not count as exhausted.
bool emStackAtFloor() {
  constexpr uintptr_t kFloor = EM_BRK_LIMIT_ADDR + 4 + 0x800;
  const uintptr_t frame = uintptr_t(__builtin_frame_address(0));
  return frame >= EM_LOAD_ADDR && frame < kFloor;
}

void emZeroFsGs() { asm volatile("movw %w0, %%fs\n\tmovw %w0, %%gs" : : "r"(0)); }

int32_t emCdRequest(int fd, uint32_t block[4]) { return emrt::ioctl(fd, 0x5308, block); }

void emSetFpuStatus(uint16_t status) {
  uint16_t env[14];  // the 28-byte protected-mode environment; the status word is its third word
  // fnstenv also masks the coprocessor's exceptions; fldenv brings the stored control word back,
  // so only the status word ends up different. An unmasked exception flagged in the new status is
  // raised by the next waiting coprocessor instruction.
  asm volatile("fnstenv %0" : "=m"(env));
  env[2] = status;
  asm volatile("fldenv %0" : : "m"(env));
}

int wnCPUID(uint32_t leaf, uint32_t out[4]) {
  // Both directions are tried because a bit stuck at one value would pass one of the tests. On 0,
  // out is left untouched.
  if (!id_flag_sticks(true) || !id_flag_sticks(false)) return 0;
  // ECX is 0 to select subleaf 0 on leaves that have several.
  asm volatile("cpuid" : "=a"(out[0]), "=b"(out[1]), "=c"(out[2]), "=d"(out[3]) : "a"(leaf), "c"(0));
  return 1;
}
