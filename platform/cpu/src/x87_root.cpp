// The x87's square root on the 80-bit format in software.
//
// The radicand's significand, scaled by its exponent's parity, is an
// integer n in [2^126, 2^128) whose root R = sqrt(n) lies in [2^63, 2^64):
// the result's significand is R rounded. R is estimated with 52 fraction
// bits in 32 x 32-bit products from an exact remainder, within a proven
// bound; the estimate is rounded as it stands unless a rounding boundary
// of the precision lies within that bound of it. Only then (exact roots
// among them) is the integer root found exactly, from the estimate.
//
// The estimate, with h = n's high word, m = h / 2^62 in [1, 4), x its top
// 32 bits (m * 2^30 truncated), and relative errors against the values
// named:
// 1. Y0 ~ 2^31 / sqrt(m): the chord of 2^31 / sqrt(m) between the knots
//    m = i / 64 (i = 64 .. 256). 1/sqrt is convex, so the chord lies above
//    it by at most (1/64)^2 / 8 * max f'' = 2^-15 * 3/4 (at m = 1, less
//    elsewhere), and the knots and the product are truncated by a few
//    2^-31: |e0| < 2^-15.
// 2. One Newton step on both y = 1/sqrt(m) and sqrt(m) = m y from the
//    residual D = 1 - m y0^2: y1 = y0 (1 + D/2), r1 = m y0 (1 + D/2). It
//    leaves -(3/2 e0^2 + 1/2 e0^3), within -0.9 * 2^-30 .. 0; D taken from
//    x and y0^2's top 32 bits (each 2^-31 high in the result) and its top
//    32 bits (2^-31 low), and the truncated corrections (2^-30 low): Y1
//    (~ 2^62 / sqrt(h), below 2^31) and r1 (~ sqrt(h), at most 2^32 - 1)
//    are within 2^-28, r1 within 18 of sqrt(h).
// 3. rem = h - r1^2 is exact (|rem| < 2^38). The rest of R beyond
//    r1 * 2^32 is (rem * 2^64 + n.lo) / (R + r1 * 2^32); q = rem * Y1 / 2^31
//    takes 2^33 sqrt(h) for that divisor and leaves n.lo out: it is within
//    18 * 2^32 * 2^-30 + 1 < 73 above and 2^-28 * 18 * 2^32 + 18^2 + 1 < 620
//    below the rest, so r = r1 * 2^32 + q - RootMargin lies below R by
//    fewer than 750.
// 4. d = n - r^2 is exact (mod 2^128, so d < 2^75 is the value itself;
//    it is below 2 * 2^64 * 750) and R - r = c = d / (R + r). With
//    2^64 / (R + r) = 2^31 / sqrt(h) within 2^-50 (R = 2^32 sqrt(h +
//    n.lo / 2^64), R + r = 2R - c) and c < 2^11 (d < 2^75 is checked),
//    f = (d >> 44) * 2 Y1 ~ c * 2^52 is off by at most 2^11 * 2^52 *
//    (2^-28 + 2^-50) (the relative errors) + 2^32 (d's truncated bits
//    times 2 Y1), below 2^35.2 = EstimateSlack / 2^0.8.
// So r + f / 2^52 rounds as R does (x87_estimate.h).
#include "x87_estimate.h"

namespace cpu {
namespace x87 {

namespace {

// floor(sqrt(v)), digit by digit.
constexpr uint64_t isqrt64(uint64_t v) {
  uint64_t root = 0, rem = 0;
  for (int i = 0; i < 32; ++i) {
    rem = (rem << 2) | (v >> 62);
    v <<= 2;
    root <<= 1;
    const uint64_t trial = (root << 1) | 1;
    if (rem >= trial) {
      rem -= trial;
      root |= 1;
    }
  }
  return root;
}

// floor(2^34 / sqrt(i)) - 1 = 2^31 / sqrt(m) at m = i / 64 for i = 64 .. 256,
// one below so that each is below 2^31: the knots of the seed's chords.
struct RootKnots {
  uint32_t v[193];
};
constexpr RootKnots make_root_knots() {
  RootKnots t{};
  for (unsigned i = 64; i <= 256; ++i) {
    const uint64_t v = (((1ull << 62) / i) << 6) + (((1ull << 62) % i) << 6) / i;  // floor(2^68 / i)
    t.v[i - 64] = uint32_t(isqrt64(v) - 1);
  }
  return t;
}
constexpr RootKnots root_knots = make_root_knots();

// r^2 in three 32 x 32-bit products.
inline U128 square(uint64_t r) {
  const uint32_t lo = uint32_t(r), hi = uint32_t(r >> 32);
  const uint64_t cross = uint64_t(lo) * hi;
  return add(U128{uint64_t(hi) * hi, uint64_t(lo) * lo}, U128{cross >> 31, cross << 33});
}

// The exact integer root from r near it, by unit steps; the significand
// with the next bit and the stickiness of the rest below it.
U128 exact_root(U128 n, uint64_t r) {
  U128 p = square(r);
  while (n < p) {  // (r - 1)^2 = r^2 - (2r - 1)
    p = sub(p, sub(U128{r >> 63, r << 1}, U128{0, 1}));
    --r;
  }
  U128 rest = sub(n, p);
  while (U128{r >> 63, r << 1} < rest) {  // (r + 1)^2 = r^2 + 2r + 1
    rest = sub(rest, add(U128{r >> 63, r << 1}, U128{0, 1}));
    ++r;
  }
  // The next bit is set when rest > r (the root is never exactly halfway).
  const bool above_half = U128{0, r} < rest;
  return U128{r, (above_half ? IntBit : 0) | (rest == U128{0, 0} ? 0 : 1)};
}

constexpr uint64_t RootMargin = 128;

// An estimate of R = sqrt(n) for n in [2^126, 2^128): r below it and
// f ~ (R - r) * 2^52. false (r alone) when it is out of its bounds.
inline bool estimate_root(U128 n, uint64_t& r, uint64_t& f) {
  const uint64_t h = n.hi;
  const uint32_t x = uint32_t(h >> 32);
  const unsigned i = unsigned(h >> 56) - 64;
  const uint32_t k0 = root_knots.v[i], k1 = root_knots.v[i + 1];
  const uint32_t y0 = k0 - uint32_t((uint64_t(k0 - k1) * uint32_t(h >> 24)) >> 32);
  const uint32_t yy = uint32_t((uint64_t(y0 << 1) * (y0 << 1)) >> 32);  // y0^2 * 2^32
  const int32_t dd = int32_t(uint32_t(((1ull << 62) - uint64_t(yy) * x) >> 32));  // D * 2^30
  const uint32_t y1 = y0 + uint32_t(int32_t((int64_t(int32_t(y0)) * (dd * 2)) >> 32));
  const uint32_t y = y1 > 0x7FFFFFFFu ? 0x7FFFFFFFu : y1;
  const uint64_t g = uint64_t(x) * y0;  // m y0 * 2^61
  const uint64_t r0 = (g >> 30) + uint64_t((int64_t(int32_t(uint32_t(g >> 32))) * (dd * 8)) >> 32);
  const uint32_t r1 = r0 >> 32 ? 0xFFFFFFFFu : uint32_t(r0);
  const uint64_t rem = h - uint64_t(r1) * r1;
  const int32_t rem_hi = int32_t(uint32_t(rem >> 32));
  const int64_t q = int64_t(rem_hi) * int64_t(int32_t(y)) * 2 +
                    int64_t((uint64_t(uint32_t(rem)) * (y << 1)) >> 32);
  r = (uint64_t(r1) << 32) + uint64_t(q) - RootMargin;
  const U128 d = sub(n, square(r));
  if (d.hi >> 11) return false;  // d >= 2^75, or r above R
  f = uint64_t(uint32_t((d.hi << 20) | (d.lo >> 44))) * (y << 1);
  return true;
}

}  // namespace

Fp80 sqrt(Ctx& c, const Fp80& a) {
  Unpacked x;
  if (is_normal(a) && !sign_of(a)) {
    x = as_unpacked(a, false);
  } else {
    Fp80 out;
    if (nan_operand(c, a, out)) return out;
    const Kind k = classify(a);
    if (k == Kind::Zero) return a;
    if (sign_of(a)) {
      c.flags |= FpIE;
      return Indefinite;
    }
    if (k == Kind::Inf) return a;
    x = unpack(a);
  }
  const int32_t e = x.exp - Bias;
  const bool odd = e & 1;
  const U128 n = odd ? U128{x.sig, 0} : shr(U128{x.sig, 0}, 1);  // the radicand scaled to 2^126..2^128
  const int32_t exp = (odd ? (e - 1) / 2 : e / 2) + Bias;
  uint64_t r, f = 0;
  if (estimate_root(n, r, f)) {
    Fp80 out;
    if (round_estimate(c, false, r, f, exp, out)) return out;
  }
  return round_reg(c, false, exp, exact_root(n, r + (f >> 52)));
}

}  // namespace x87
}  // namespace cpu
