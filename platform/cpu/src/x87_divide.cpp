// The x87's division on the 80-bit format in software.
//
// Of two significands a and b (bit 63 set) the quotient's significand is
// Q = N / b in [2^63, 2^64), N = a * 2^64, or a * 2^63 when a >= b. Q is
// estimated with 52 fraction bits in 32 x 32-bit products from an exact
// remainder, within a proven bound, and rounded as it stands unless a
// rounding boundary lies within that bound (x87_estimate.h); only then
// (exact quotients among them), or when the result leaves the normal
// range, is the integer quotient found exactly, from the estimate.
//
// The estimate, with m = b / 2^63 in [1, 2), v = b's top 32 bits
// (m * 2^31 truncated) and relative errors against the values named:
// 1. Z0 ~ 2^31 / m: the chord of 2^31 / m between the knots m = i / 128
//    (i = 128 .. 256). 1/m is convex, so the chord lies above it by at
//    most (1/128)^2 / 8 * max f'' = 2^-16 (at m = 1, less elsewhere), and
//    the knots and the product are truncated by a few 2^-31: |e0| < 2^-15.9.
// 2. One Newton step from the residual D = 1 - m z0: z1 = z0 (1 + D)
//    leaves -e0^2 (-2^-31.8 .. 0); D taken from v (2^-31 high in z1) and
//    its top 32 bits (2^-30 low), the correction truncated (2^-30 low):
//    Z1 (~ 2^94 / b, below 2^31) is within 2^-28.
// 3. q1 = (N's top 32 bits) * Z1 / 2^30 ~ Q / 2^32 is within
//    2^32 (2^-28 + 2^-30) + 1 < 22 of it; rem = N - q1 b 2^32 is exact
//    (|rem| < 22 b 2^32 < 2^101) and q = (rem >> 64) * Z1 / 2^30 ~ rem / b,
//    the rest of Q beyond q1 * 2^32, is within 22 * 2^32 * 2^-28 + 3 < 360
//    of it (Z1's error, rem's dropped bits and the shift) and at most
//    22 * 2^32 * 2^-31 + 3 < 50 above: Qe = q1 * 2^32 + q - QuotientMargin
//    lies below Q by fewer than 900.
// 4. d = N - Qe b is exact (mod 2^128, so d < 2^75 is the value itself; it
//    is below 900 b < 2^74) and Q - Qe = d / b < 2^11; f = (d >> 44) * 4 Z1
//    ~ d * 2^52 / b is off by at most 2^11 * 2^52 * 2^-28 (Z1's error) +
//    2^33 (d's dropped bits times 4 Z1), below 2^35.4.
#include "x87_estimate.h"

namespace cpu {
namespace x87 {

namespace {

// 2^38 / i - 1 = 2^31 / m at m = i / 128 for i = 128 .. 256, one below so
// that each is below 2^31: the knots of the reciprocal's chords.
struct QuotientKnots {
  uint32_t v[129];
};
constexpr QuotientKnots make_quotient_knots() {
  QuotientKnots t{};
  for (unsigned i = 128; i <= 256; ++i) t.v[i - 128] = uint32_t((1ull << 38) / i - 1);
  return t;
}
constexpr QuotientKnots quotient_knots = make_quotient_knots();

constexpr uint64_t QuotientMargin = 512;

// An estimate of Q = N / b: q below it and f ~ (Q - q) * 2^52. false (q
// alone) when it is out of its bounds.
inline bool estimate_quotient(U128 n, uint64_t b, uint64_t& q, uint64_t& f) {
  const uint32_t v = uint32_t(b >> 32);
  const unsigned i = unsigned(b >> 56) - 128;
  const uint32_t k0 = quotient_knots.v[i], k1 = quotient_knots.v[i + 1];
  const uint32_t z0 = k0 - uint32_t((uint64_t(k0 - k1) * uint32_t(b >> 24)) >> 32);
  const int32_t dd = int32_t(uint32_t(((1ull << 62) - uint64_t(v) * z0) >> 32));  // D * 2^30
  const uint32_t z1 = z0 + uint32_t(int32_t((int64_t(int32_t(z0)) * (dd * 4)) >> 32));
  const uint32_t z = z1 > 0x7FFFFFFFu ? 0x7FFFFFFFu : z1;
  const uint64_t q0 = (uint64_t(uint32_t(n.hi >> 32)) * z) >> 30;
  const uint32_t q1 = q0 >> 32 ? 0xFFFFFFFFu : uint32_t(q0);
  // rem = n - q1 * b * 2^32, of either sign
  const uint64_t lo = uint64_t(q1) * uint32_t(b), hi = uint64_t(q1) * uint32_t(b >> 32) + (lo >> 32);
  const U128 rem = sub(n, U128{hi, uint64_t(uint32_t(lo)) << 32});
  const int32_t rem_hi = int32_t(uint32_t(rem.hi >> 32));
  const int64_t rest = int64_t(rem_hi) * int64_t(int32_t(z)) * 4 + int64_t((uint64_t(uint32_t(rem.hi)) * z) >> 30);
  q = (uint64_t(q1) << 32) + uint64_t(rest) - QuotientMargin;
  const U128 d = sub(n, mul64(q, b));
  if (d.hi >> 11) return false;  // d >= 2^75, or q above Q
  f = (uint64_t(uint32_t((d.hi << 20) | (d.lo >> 44))) * z) << 2;
  return true;
}

// The exact integer quotient from q near it, by unit steps; the
// significand with the next bit and the stickiness of the rest below it.
U128 exact_quotient(U128 n, uint64_t b, uint64_t q) {
  const U128 divisor{0, b};
  U128 p = mul64(q, b);
  while (n < p) {
    p = sub(p, divisor);
    --q;
  }
  U128 rest = sub(n, p);
  while (!(rest < divisor)) {
    rest = sub(rest, divisor);
    ++q;
  }
  const U128 twice = shl(rest, 1);  // against b: the fraction against a half
  const bool half_or_more = !(twice < divisor), inexact = !(twice == divisor) && !(rest == U128{0, 0});
  return U128{q, (half_or_more ? IntBit : 0) | (inexact ? 1 : 0)};
}

}  // namespace

Fp80 div(Ctx& c, const Fp80& a, const Fp80& b) {
  const bool sign = sign_of(a) != sign_of(b);
  Unpacked x, y;
  if (is_normal(a) && is_normal(b)) {
    x = as_unpacked(a, false);
    y = as_unpacked(b, false);
  } else {
    Fp80 out;
    if (nan_operands(c, a, b, out)) return out;
    const Kind ka = classify(a), kb = classify(b);
    if (ka == Kind::Inf) {
      if (kb == Kind::Inf) {
        c.flags |= FpIE;
        return Indefinite;
      }
      return infinity(sign);
    }
    if (kb == Kind::Inf) return zero(sign);
    if (kb == Kind::Zero) {
      if (ka == Kind::Zero) {
        c.flags |= FpIE;
        return Indefinite;
      }
      c.flags |= FpZE;
      return infinity(sign);
    }
    if (ka == Kind::Zero) return zero(sign);
    x = unpack(a);
    y = unpack(b);
  }
  const bool big = x.sig >= y.sig;
  const U128 n = big ? U128{x.sig >> 1, x.sig << 63} : U128{x.sig, 0};
  const int32_t exp = x.exp - y.exp + Bias - (big ? 0 : 1);
  uint64_t q, f = 0;
  Fp80 out;
  // A result in the normal range (a carry included) rounds from the estimate.
  if (estimate_quotient(n, y.sig, q, f) && exp >= ExtFormat.emin && exp < ExtFormat.emax &&
      round_estimate(c, sign, q, f, exp, out))
    return out;
  return round_reg(c, sign, exp, exact_quotient(n, y.sig, q + (f >> 52)));
}

}  // namespace x87
}  // namespace cpu
