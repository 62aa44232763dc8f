// setjmp and longjmp of the image: the callee-saved registers, the stack
// pointer and the return address.
#pragma once

#include <stdint.h>

namespace emrt {
struct JumpBuffer {
  uint32_t ebx, esi, edi, ebp, esp, eip;
};
}  // namespace emrt

// 0 when called, the value passed to emLongjmp (1 for 0) when jumped back to.
extern "C" int emSetjmp(emrt::JumpBuffer* buffer) __attribute__((returns_twice));
extern "C" [[noreturn]] void emLongjmp(emrt::JumpBuffer* buffer, int value);
