/*
 * Executes AND, OR and CMP on the host processor, so the flags come from the hardware. The
 * exported functions hand an operation to capture, which merges its flags with vflags into
 * emNewFlags and cuts the result to the operand size. vflags is read but not changed, and each
 * call overwrites emNewFlags, so the caller must use it before the next call.
 */
#include "alu_flags.h"

#include "startup/em_state.h"

uint32_t emNewFlags;

namespace {

constexpr uint32_t kHostFlags = 0x8ff;
constexpr uint32_t kKeptLow = 0xf700;

uint32_t host_and(uint32_t a, uint32_t b, int size, uint32_t* flags) {
  switch (size) {
    // pushfl follows directly because an instruction in between could change the flags. The byte
    // form needs q registers, which have a low-byte name.
    case 1: asm("andb %b2, %b0\n\tpushfl\n\tpopl %1" : "+q"(a), "=&r"(*flags) : "q"(b) : "cc"); break;
    case 2: asm("andw %w2, %w0\n\tpushfl\n\tpopl %1" : "+r"(a), "=&r"(*flags) : "r"(b) : "cc"); break;
    default: asm("andl %2, %0\n\tpushfl\n\tpopl %1" : "+r"(a), "=&r"(*flags) : "r"(b) : "cc"); break;
  }
  return a;
}

uint32_t host_or(uint32_t a, uint32_t b, int size, uint32_t* flags) {
  switch (size) {
    case 1: asm("orb %b2, %b0\n\tpushfl\n\tpopl %1" : "+q"(a), "=&r"(*flags) : "q"(b) : "cc"); break;
    case 2: asm("orw %w2, %w0\n\tpushfl\n\tpopl %1" : "+r"(a), "=&r"(*flags) : "r"(b) : "cc"); break;
    default: asm("orl %2, %0\n\tpushfl\n\tpopl %1" : "+r"(a), "=&r"(*flags) : "r"(b) : "cc"); break;
  }
  return a;
}

uint32_t host_cmp(uint32_t a, uint32_t b, int size, uint32_t* flags) {
  switch (size) {
    case 1: asm("cmpb %b2, %b1\n\tpushfl\n\tpopl %0" : "=&r"(*flags) : "q"(a), "q"(b) : "cc"); break;
    case 2: asm("cmpw %w2, %w1\n\tpushfl\n\tpopl %0" : "=&r"(*flags) : "r"(a), "r"(b) : "cc"); break;
    default: asm("cmpl %2, %1\n\tpushfl\n\tpopl %0" : "=&r"(*flags) : "r"(a), "r"(b) : "cc"); break;
  }
  return a;
}

using HostOp = uint32_t (*)(uint32_t, uint32_t, int, uint32_t*);

uint32_t capture(HostOp op, uint32_t a, uint32_t b, int size) {
  uint32_t host = 0;
  uint32_t result = op(a, b, size, &host);
  // The masks split the low 16 bits without overlap. With vflags 0x00257700 and host flags 0x246
  // the sum is 0x00257700 | 0x46 = 0x00257746; the host's own IF (0x200) drops out.
  emNewFlags = (vflags & (0xffff0000u | kKeptLow)) | (host & kHostFlags);
  return size == 1 ? result & 0xffu : size == 2 ? result & 0xffffu : result;
}

}  // namespace

uint32_t emFlagsAnd(uint32_t a, uint32_t b, int size) { return capture(host_and, a, b, size); }
uint32_t emFlagsOr(uint32_t a, uint32_t b, int size) { return capture(host_or, a, b, size); }
void emFlagsCmp(uint32_t a, uint32_t b, int size) { capture(host_cmp, a, b, size); }
