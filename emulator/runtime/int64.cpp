/*
 * Divides bit by bit from the top, and does signed division on magnitudes with the signs put back
 * afterwards.
 */
#include "int64.h"

namespace emrt {

uint64_t udivmod64(uint64_t n, uint64_t d, uint64_t* rem) {
  if (d == 0) {
    uint32_t zero = 0;
    asm volatile("divl %0" : : "r"(zero), "a"(0), "d"(0));  // #DE, as a division by 0 would give
  }
  uint64_t q = 0, r = 0;
  for (int bit = 63; bit >= 0; --bit) {
    r = r << 1 | ((n >> bit) & 1);
    if (r >= d) {
      r -= d;
      q |= uint64_t(1) << bit;
    }
  }
  if (rem) *rem = r;
  return q;
}

int64_t sdivmod64(int64_t n, int64_t d, int64_t* rem) {
  bool negative_n = n < 0, negative_d = d < 0;
  uint64_t un = negative_n ? uint64_t(0) - uint64_t(n) : uint64_t(n);
  uint64_t ud = negative_d ? uint64_t(0) - uint64_t(d) : uint64_t(d);
  uint64_t ur;
  uint64_t uq = udivmod64(un, ud, &ur);
  // The remainder takes the dividend's sign and the quotient is cut towards zero: -7 by 2 gives
  // -3, remainder -1.
  if (rem) *rem = int64_t(negative_n ? uint64_t(0) - ur : ur);
  return int64_t(negative_n != negative_d ? uint64_t(0) - uq : uq);
}

}  // namespace emrt
