// The functions the compiler calls even in freestanding code: block copies
// and clears, and 64-bit division. For the image only: test programs have the
// C library's and libgcc's.
#include "int64.h"
#include "strings.h"

extern "C" {
void* memcpy(void* dst, const void* src, size_t n) { return emrt::memcpy(dst, src, n); }
void* memmove(void* dst, const void* src, size_t n) { return emrt::memmove(dst, src, n); }
void* memset(void* dst, int value, size_t n) { return emrt::memset(dst, value, n); }
int memcmp(const void* a, const void* b, size_t n) { return emrt::memcmp(a, b, n); }

uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t* rem) { return emrt::udivmod64(n, d, rem); }
uint64_t __udivdi3(uint64_t n, uint64_t d) { return emrt::udivmod64(n, d, nullptr); }
uint64_t __umoddi3(uint64_t n, uint64_t d) {
  uint64_t r;
  emrt::udivmod64(n, d, &r);
  return r;
}
int64_t __divdi3(int64_t n, int64_t d) { return emrt::sdivmod64(n, d, nullptr); }
int64_t __moddi3(int64_t n, int64_t d) {
  int64_t r;
  emrt::sdivmod64(n, d, &r);
  return r;
}
}
