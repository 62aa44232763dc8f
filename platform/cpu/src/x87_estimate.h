// Rounding a significand's estimate r + f / 2^52 (r its integer part at 64
// bits, f the fraction and any excess in units of 2^-52) whose error is
// below EstimateSlack / 2^52: its result is the exact value's, and
// inexact, unless a rounding boundary of the precision (a multiple of half
// a unit) lies within EstimateSlack / 2^52 of it. The quotient and the
// root estimate their significands so.
#pragma once

#include "x87_float.h"

namespace cpu {
namespace x87 {

constexpr uint64_t EstimateSlack = 1ull << 36;

// The estimate rounded at Bits bits to out, its exponent exp kept in the
// normal range (below 0x7FFE, so that a carry stays in it); false when a
// rounding boundary lies within EstimateSlack of it.
template <unsigned Bits>
inline bool round_estimate_at(Ctx& c, bool sign, uint64_t r, uint64_t f, int32_t exp, Fp80& out) {
  constexpr uint64_t Fraction = (1ull << 52) - 1;
  const uint64_t s = r + (f >> 52);  // the integer part
  if (Bits == 64) {
    if (((f + EstimateSlack) & (Fraction >> 1)) < 2 * EstimateSlack) return false;
  } else {
    const uint64_t t = f + EstimateSlack;
    if (((r + (t >> 52)) << (Bits + 1)) == 0 && (t & Fraction) < 2 * EstimateSlack) return false;
  }
  const bool half = Bits == 64 ? (f >> 51) & 1 : (s >> (63 - Bits)) & 1;
  const unsigned rc = c.rc();
  // Inexact: nearest goes up from above half, a directed mode away from zero.
  const bool up = rc == RoundNearest ? half : rc == (sign ? RoundDown : RoundUp);
  const uint64_t unit = 1ull << (64 - Bits);
  uint64_t k = (s & ~(unit - 1)) + (up ? unit : 0);
  const bool carry = k == 0;
  if (carry) k = IntBit;
  c.flags |= FpPE;
  c.up = up;
  out = make(sign, unsigned(exp + carry), k);
  return true;
}

// The same at the precision control's precision.
inline bool round_estimate(Ctx& c, bool sign, uint64_t r, uint64_t f, int32_t exp, Fp80& out) {
  switch ((c.cw >> 8) & 3) {
    case 0: return round_estimate_at<24>(c, sign, r, f, exp, out);
    case 2: return round_estimate_at<53>(c, sign, r, f, exp, out);
    default: return round_estimate_at<64>(c, sign, r, f, exp, out);
  }
}

}  // namespace x87
}  // namespace cpu
