// The x87's arithmetic on the 80-bit format in software: rounding, the
// basic operations, conversions, comparisons and the constants.
#include "x87_float.h"

namespace cpu {
namespace x87 {

Unpacked unpack(const Fp80& v) {
  Unpacked u{sign_of(v), int32_t(exp_of(v)), v.sig};
  if (u.exp == 0) u.exp = 1;  // denormals and pseudo-denormals
  const unsigned z = clz64(u.sig);
  u.sig <<= z;
  u.exp -= int32_t(z);
  return u;
}

unsigned Ctx::precision() const {
  switch ((cw >> 8) & 3) {
    case 0: return 24;
    case 2: return 53;
    default: return 64;
  }
}

namespace {

constexpr int32_t BiasAdjust = 24576;

// Rounds sig to its top `bits` bits (at most 64) by rc. Returns the kept
// bits at the top of a 64-bit word and whether it carried out (the kept
// value is then 2^63, one exponent higher).
inline uint64_t round_bits(U128 sig, unsigned bits, bool sign, unsigned rc, bool& inexact, bool& up, bool& carry) {
  const uint64_t unit = 1ull << (64 - bits), mask = unit - 1;
  const uint64_t rem = sig.hi & mask;
  uint64_t kept = sig.hi & ~mask;
  inexact = (rem | sig.lo) != 0;
  bool inc = false;
  if (inexact) {
    switch (rc) {
      case RoundNearest: {
        // Half a unit: in the high word, or the low word's top bit when the unit is 1.
        const uint64_t half = unit >> 1;
        const bool above = half ? rem > half || (rem == half && sig.lo) : sig.lo > IntBit;
        const bool tie = half ? rem == half && !sig.lo : sig.lo == IntBit;
        inc = above || (tie && (kept & unit));
        break;
      }
      case RoundDown: inc = sign; break;
      case RoundUp: inc = !sign; break;
      default: break;
    }
  }
  up = inc;
  carry = false;
  if (inc) {
    kept += unit;
    if (kept == 0) {
      carry = true;
      kept = IntBit;
    }
  }
  return kept;
}

// The largest finite value of a format at its precision.
Rounded largest(bool sign, const Format& f, unsigned bits) {
  return Rounded{sign, f.emax, ~0ull << (64 - bits), false, false};
}

}  // namespace

Rounded round(Ctx& c, bool sign, int32_t exp, U128 sig, const Format& f, bool reg_dest) {
  Rounded r{sign, 0, 0, false, false};
  if (sig == U128{0, 0}) return r;
  const unsigned bits = f.controlled ? c.precision() : f.bits;
  const unsigned rc = c.rc();
  bool inexact, up, carry;
  uint64_t k = round_bits(sig, bits, sign, rc, inexact, up, carry);
  inexact |= c.inexact;
  int32_t e = exp + (carry ? 1 : 0);
  if (e > f.emax) {
    if (c.masked(FpOE)) {
      c.flags |= FpOE | FpPE;
      const bool to_inf = rc == RoundNearest || (rc == RoundUp && !sign) || (rc == RoundDown && sign);
      if (to_inf) {
        r.special = true;
        r.exp = ExpMax;
        r.sig = IntBit;
        c.up = true;
        return r;
      }
      c.up = false;
      return largest(sign, f, bits);
    }
    if (!reg_dest) {  // nothing stored: the overflow alone
      c.flags |= FpOE;
      r.nostore = true;
      return r;
    }
    if (e - BiasAdjust > f.emax) {  // beyond the adjusted range too: infinity
      c.flags |= FpOE | FpPE;
      c.up = true;
      r.special = true;
      r.exp = ExpMax;
      r.sig = IntBit;
      return r;
    }
    c.flags |= FpOE | (inexact ? FpPE : 0);
    c.up = up;
    r.exp = e - BiasAdjust;
    r.sig = k;
    return r;
  }
  if (e < f.emin) {
    if (!c.masked(FpUE)) {
      if (!reg_dest) {
        c.flags |= FpUE;
        r.nostore = true;
        return r;
      }
      if (e + BiasAdjust < f.emin) {  // below the adjusted range too: zero
        c.flags |= FpUE | FpPE;
        c.up = false;
        return r;
      }
      c.flags |= FpUE | (inexact ? FpPE : 0);
      c.up = up;
      r.exp = e + BiasAdjust;
      r.sig = k;
      return r;
    }
    // Denormalized: the format's precision at its smallest exponent.
    const unsigned shift = unsigned(f.emin - exp) > 200 ? 200 : unsigned(f.emin - exp);
    const U128 d = shr_sticky(sig, shift);
    k = round_bits(d, bits, sign, rc, inexact, up, carry);
    inexact |= c.inexact;
    if (inexact) c.flags |= FpUE | FpPE;
    c.up = up;
    r.exp = f.emin;
    r.sig = k;
    return r;
  }
  if (inexact) c.flags |= FpPE;
  c.up = up;
  r.exp = e;
  r.sig = k;
  return r;
}

Fp80 to_register(const Rounded& r) {
  if (r.sig == 0) return zero(r.sign);
  if (r.special) return infinity(r.sign);
  const bool denormal = !(r.sig & IntBit);
  return make(r.sign, denormal ? 0 : unsigned(r.exp) & 0x7FFF, r.sig);
}

namespace {

// The value a 32-bit word of the bits a rounding drops (its lowest bit
// sticky) must exceed for the kept bits to be rounded up: half a unit less
// the kept lowest bit to nearest (ties to even), zero towards the sign's
// direction, never otherwise (tests rather than a switch: its jump table
// costs the position-independent code a load of its base).
inline uint32_t round_threshold(unsigned rc, bool sign, uint32_t lowest_kept) {
  if (rc == RoundNearest) return 0x80000000u - lowest_kept;
  return rc == (sign ? RoundDown : RoundUp) ? 0 : ~0u;
}

// The 32 bits below a significand's word, the rest of the word below them
// folded into their lowest bit (sticky).
inline uint32_t fold(uint64_t lo) { return uint32_t(lo >> 32) | uint32_t(uint32_t(lo) != 0); }

// The rounding of a result that is normal at the register's exponent range
// and stays so whatever the rounding (exp in 1 .. 0x7FFD, bit 63 of hi set):
// the significand hi and the word below it (low, lowest bit sticky) kept at
// Bits bits, the bits dropped folded into one word for round_threshold.
template <unsigned Bits>
[[gnu::always_inline]] inline Fp80 round_in_range(Ctx& c, bool sign, int32_t exp, uint64_t hi, uint32_t low) {
  static_assert(Bits == 24 || Bits == 53 || Bits == 64, "a precision of the control word");
  constexpr uint64_t unit = 1ull << (64 - Bits);
  uint64_t kept = hi & ~(unit - 1);
  uint32_t dropped = low;
  if (Bits == 53) dropped = uint32_t(hi) << 21 | low >> 11 | uint32_t((low & 0x7FF) != 0);
  if (Bits == 24) dropped = uint32_t(hi >> 8) | uint32_t(((uint32_t(hi) & 0xFF) | low) != 0);
  const bool up = dropped > round_threshold(c.rc(), sign, uint32_t(kept >> (64 - Bits)) & 1);
  if (up) {
    kept += unit;
    if (kept == 0) {  // carried out: 2^64 as 2^63 one exponent higher
      kept = IntBit;
      ++exp;
    }
  }
  if (dropped != 0 || c.inexact) c.flags |= FpPE;
  c.up = up;
  return make(sign, unsigned(exp), kept);
}

// Any result rounded to the register, out of line (the fast paths' callers
// stay small).
[[gnu::noinline]] Fp80 round_reg_general(Ctx& c, bool sign, int32_t exp, U128 sig) {
  return to_register(round(c, sign, exp, sig, ExtFormat, true));
}

// A result hi:low * 2^(exp - Bias - 95) (bit 63 of hi set, low's lowest
// bit sticky) rounded to the register: in range by the precision control's
// precision, anything else by the general rounding.
[[gnu::always_inline]] inline Fp80 round_result(Ctx& c, bool sign, int32_t exp, uint64_t hi, uint32_t low) {
  if (unsigned(exp - ExtFormat.emin) < unsigned(ExtFormat.emax - ExtFormat.emin)) {
    const unsigned pc = (c.cw >> 8) & 3;  // the precision as a constant in each
    if (pc == 0) return round_in_range<24>(c, sign, exp, hi, low);
    if (pc == 2) return round_in_range<53>(c, sign, exp, hi, low);
    return round_in_range<64>(c, sign, exp, hi, low);
  }
  return round_reg_general(c, sign, exp, U128{hi, uint64_t(low) << 32});
}

}  // namespace

Fp80 round_reg(Ctx& c, bool sign, int32_t exp, U128 sig) {
  if (sig.hi & IntBit) return round_result(c, sign, exp, sig.hi, fold(sig.lo));
  return round_reg_general(c, sign, exp, sig);
}

Fp80 quiet(const Fp80& v) { return Fp80{v.sig | QuietBit, v.se}; }

Fp80 canonical(const Fp80& v) {
  return exp_of(v) == 0 && (v.sig & IntBit) ? make(sign_of(v), 1, v.sig) : v;
}

namespace {
bool denormal_check(Ctx& c, Kind k) {
  if (k == Kind::Denormal) c.denormal = true;
  return false;
}
}  // namespace

bool nan_operand(Ctx& c, const Fp80& a, Fp80& out) {
  const Kind k = classify(a);
  if (k == Kind::Unsupported) {
    c.flags |= FpIE;
    c.denormal = false;
    out = Indefinite;
    return true;
  }
  if (is_nan(k)) {
    c.denormal = false;
    if (k == Kind::SNaN) c.flags |= FpIE;
    out = quiet(a);
    return true;
  }
  return denormal_check(c, k);
}

bool nan_operands(Ctx& c, const Fp80& a, const Fp80& b, Fp80& out) {
  const Kind ka = classify(a), kb = classify(b);
  if (ka == Kind::Unsupported || kb == Kind::Unsupported) {
    c.flags |= FpIE;
    c.denormal = false;
    out = Indefinite;
    return true;
  }
  if (is_nan(ka) || is_nan(kb)) {
    c.denormal = false;  // a NaN result reports no denormal operand
    if (ka == Kind::SNaN || kb == Kind::SNaN) c.flags |= FpIE;
    if (is_nan(ka) && is_nan(kb) && ka != kb) {
      out = quiet(ka == Kind::QNaN ? a : b);  // the quiet one
    } else if (is_nan(ka) && is_nan(kb)) {
      // The one with the larger significand; equal ones: the first.
      const uint64_t sa = a.sig | QuietBit, sb = b.sig | QuietBit;
      out = quiet(sa < sb ? b : a);
    } else {
      out = quiet(is_nan(ka) ? a : b);
    }
    return true;
  }
  if (ka == Kind::Denormal || kb == Kind::Denormal) c.denormal = true;
  return false;
}

namespace {

// x + y of two finite nonzero normalized values (y's sign already that of
// the operation), rounded to the register. The one of the smaller exponent
// is shifted into a second word below the other's significand (at equal
// exponents a difference of the wrong sign is negated). Bits shifted past
// that word need no sticky bit: y's leading one stays in it up to 127
// binades apart (beyond, the word is a sticky 1), and no rounding reads
// further than its top two bits and whether the rest is nonzero.
[[gnu::always_inline]] inline Fp80 add_finite(Ctx& c, Unpacked x, Unpacked y) {
  if (x.exp < y.exp) {
    const Unpacked t = x;
    x = y;
    y = t;
  }
  const unsigned d = unsigned(x.exp - y.exp);
  uint64_t small = 0, lo = 0;
  if (d == 0) {
    small = y.sig;
  } else if (d < 64) {
    small = y.sig >> d;
    lo = y.sig << (64 - d);
  } else if (d == 64) {
    lo = y.sig;
  } else {
    lo = d < 128 ? y.sig >> (d - 64) : 1;
  }
  int32_t e = x.exp;
  uint64_t hi;
  uint32_t low;
  if (x.sign == y.sign) {
    hi = x.sig + small;
    low = fold(lo);
    if (hi < small) {  // carried out of bit 63
      low = low >> 1 | (low & 1) | uint32_t(hi) << 31;
      hi = hi >> 1 | IntBit;
      ++e;
    }
  } else {
    hi = x.sig - small - (lo != 0);
    lo = 0 - lo;
    if (x.sig < small) {  // d == 0 and y the larger: lo is zero
      hi = 0 - hi;
      x.sign = y.sign;
    }
    if (hi == 0) {
      if (lo == 0) return zero(c.rc() == RoundDown);
      hi = lo;  // only when the exponents differ by one at most: lo is exact
      lo = 0;
      e -= 64;
    }
    // Shifted by more than one only when the exponents differ by one at
    // most: low is then exact, and no sticky bit moves into it.
    low = fold(lo);
    if (const unsigned z = clz64(hi)) {
      hi = hi << z | (uint64_t(low) << 32) >> (64 - z);
      low = z < 32 ? low << z : 0;
      e -= int32_t(z);
    }
  }
  return round_result(c, x.sign, e, hi, low);
}

// x * y of two finite nonzero normalized values, rounded to the register.
// The product in 32 x 32-bit products; a factor whose low word is zero (one
// converted from a single, a small integer) takes two of them instead of four.
[[gnu::always_inline]] inline Fp80 mul_finite(Ctx& c, bool sign, const Unpacked& x, const Unpacked& y) {
  uint64_t hi;
  uint32_t low;
  if (uint32_t(x.sig) == 0 || uint32_t(y.sig) == 0) {
    const bool y_short = uint32_t(y.sig) == 0;
    const uint64_t f = y_short ? x.sig : y.sig;
    const uint32_t w = uint32_t((y_short ? y.sig : x.sig) >> 32);
    const uint64_t p0 = uint64_t(w) * uint32_t(f);
    hi = uint64_t(w) * uint32_t(f >> 32) + (p0 >> 32);
    low = uint32_t(p0);
  } else {
    const uint32_t a0 = uint32_t(x.sig), a1 = uint32_t(x.sig >> 32), b0 = uint32_t(y.sig), b1 = uint32_t(y.sig >> 32);
    const uint64_t ll = uint64_t(a0) * b0, lh = uint64_t(a0) * b1, hl = uint64_t(a1) * b0, hh = uint64_t(a1) * b1;
    const uint64_t mid = (ll >> 32) + uint32_t(lh) + uint32_t(hl);
    hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
    low = uint32_t(mid) | uint32_t(uint32_t(ll) != 0);
  }
  int32_t e = x.exp + y.exp - Bias + 1;
  if (!(hi & IntBit)) {  // the sticky bit moves to bit 1, still below the rounding's bits
    hi = hi << 1 | low >> 31;
    low <<= 1;
    --e;
  }
  return round_result(c, sign, e, hi, low);
}

// The sums with an operand that is not a normal value.
[[gnu::noinline]] Fp80 add_general(Ctx& c, const Fp80& a, const Fp80& b0, bool subtract) {
  Fp80 out;
  if (nan_operands(c, a, b0, out)) return out;
  Fp80 b = b0;
  if (subtract) b.se ^= 0x8000;
  const Kind ka = classify(a), kb = classify(b);
  if (ka == Kind::Inf || kb == Kind::Inf) {
    if (ka == Kind::Inf && kb == Kind::Inf && sign_of(a) != sign_of(b)) {
      c.flags |= FpIE;
      return Indefinite;
    }
    return ka == Kind::Inf ? a : b;
  }
  const bool rd = c.rc() == RoundDown;
  if (ka == Kind::Zero && kb == Kind::Zero)
    return zero(sign_of(a) == sign_of(b) ? sign_of(a) : rd);
  if (ka == Kind::Zero || kb == Kind::Zero) {
    const Fp80& x = ka == Kind::Zero ? b : a;
    const Unpacked u = unpack(x);
    return round_reg(c, u.sign, u.exp, U128{u.sig, 0});
  }
  return add_finite(c, unpack(a), unpack(b));
}

// The products with an operand that is not a normal value.
[[gnu::noinline]] Fp80 mul_general(Ctx& c, const Fp80& a, const Fp80& b) {
  const bool sign = sign_of(a) != sign_of(b);
  Fp80 out;
  if (nan_operands(c, a, b, out)) return out;
  const Kind ka = classify(a), kb = classify(b);
  if (ka == Kind::Inf || kb == Kind::Inf) {
    if (ka == Kind::Zero || kb == Kind::Zero) {
      c.flags |= FpIE;
      return Indefinite;
    }
    return infinity(sign);
  }
  if (ka == Kind::Zero || kb == Kind::Zero) return zero(sign);
  return mul_finite(c, sign, unpack(a), unpack(b));
}

}  // namespace

Fp80 add(Ctx& c, const Fp80& a, const Fp80& b, bool subtract) {
  if (is_normal(a) && is_normal(b)) return add_finite(c, as_unpacked(a, false), as_unpacked(b, subtract));
  return add_general(c, a, b, subtract);
}

Fp80 mul(Ctx& c, const Fp80& a, const Fp80& b) {
  if (is_normal(a) && is_normal(b))
    return mul_finite(c, sign_of(a) != sign_of(b), as_unpacked(a, false), as_unpacked(b, false));
  return mul_general(c, a, b);
}

namespace {

// The magnitude of a rounded to an integer by rc: false when it needs more
// than 64 bits.
bool integer_magnitude(Ctx& c, const Unpacked& x, unsigned rc, uint64_t& m) {
  const int32_t e = x.exp - Bias;
  if (e >= 64) return false;
  bool inexact = false, inc = false;
  if (e >= 63) {
    m = x.sig;
  } else if (e < 0) {
    m = 0;
    inexact = true;
    const bool above_half = e == -1 && (x.sig << 1) != 0;
    switch (rc) {
      case RoundNearest: inc = above_half; break;
      case RoundDown: inc = x.sign; break;
      case RoundUp: inc = !x.sign; break;
      default: break;
    }
  } else {
    const unsigned drop = unsigned(63 - e);
    m = x.sig >> drop;
    const uint64_t rem = x.sig << (64 - drop);
    inexact = rem != 0;
    if (inexact) {
      switch (rc) {
        case RoundNearest: inc = rem > IntBit || (rem == IntBit && (m & 1)); break;
        case RoundDown: inc = x.sign; break;
        case RoundUp: inc = !x.sign; break;
        default: break;
      }
    }
  }
  if (inc) {
    ++m;
    if (m == 0) return false;
  }
  if (inexact) c.flags |= FpPE;
  c.up = inc;
  return true;
}

}  // namespace

Fp80 round_to_int(Ctx& c, const Fp80& a) {
  Fp80 out;
  if (nan_operand(c, a, out)) return out;
  const Kind k = classify(a);
  if (k == Kind::Zero || k == Kind::Inf) return a;
  const Unpacked x = unpack(a);
  if (x.exp - Bias >= 63) return a;
  uint64_t m = 0;
  integer_magnitude(c, x, c.rc(), m);
  return from_magnitude(x.sign, m);
}

Fp80 scale(Ctx& c, const Fp80& a, const Fp80& b) {
  Fp80 out;
  if (nan_operands(c, a, b, out)) return out;
  const Kind ka = classify(a), kb = classify(b);
  if (kb == Kind::Inf) {
    if (sign_of(b)) {
      if (ka == Kind::Inf) {
        c.flags |= FpIE;
        return Indefinite;
      }
      return zero(sign_of(a));
    }
    if (ka == Kind::Zero) {
      c.flags |= FpIE;
      return Indefinite;
    }
    return infinity(sign_of(a));
  }
  if (ka == Kind::Zero || ka == Kind::Inf) return a;
  if (kb == Kind::Zero) return canonical(a);
  // trunc(b), clamped far beyond any reachable exponent.
  int32_t n = 0;
  if (kb != Kind::Zero) {
    const Unpacked y = unpack(b);
    const int32_t e = y.exp - Bias;
    if (e >= 0) {
      const int32_t v = e > 20 ? (1 << 21) : int32_t(y.sig >> (63 - e));
      n = y.sign ? -v : v;
    }
  }
  const Unpacked x = unpack(a);
  Ctx full(uint16_t(c.cw | 0x300));  // FSCALE rounds at 64 bits
  const Fp80 r = round_reg(full, x.sign, x.exp + n, U128{x.sig, 0});
  c.flags |= full.flags;
  c.up = full.up;
  return r;
}

Fp80 remainder(Ctx& c, const Fp80& a, const Fp80& b, bool nearest, unsigned& quotient, bool& partial) {
  quotient = 0;
  partial = false;
  Fp80 out;
  if (nan_operands(c, a, b, out)) return out;
  const Kind ka = classify(a), kb = classify(b);
  if (ka == Kind::Inf || kb == Kind::Zero) {
    c.flags |= FpIE;
    return Indefinite;
  }
  if (ka == Kind::Zero) return a;
  const Unpacked x = unpack(a);
  Ctx exact(uint16_t(c.cw | 0x300));
  auto result = [&](bool sign, int32_t e, U128 m) {
    const Fp80 res = round_reg(exact, sign, e, m);
    c.flags |= exact.flags & ~FpPE;
    return res;
  };
  if (kb == Kind::Inf) return canonical(a);
  Unpacked y = unpack(b);
  int32_t d = x.exp - y.exp;
  if (d < -1 || (d == -1 && !nearest)) return result(x.sign, x.exp, U128{x.sig, 0});
  if (d >= 64) {  // partial: reduce by a multiple of b scaled to d - n
    const int32_t n = 32 | (d & 31);
    y.exp = x.exp - n;
    d = n;
    partial = true;
    nearest = false;
  }
  // r in units of 2^(y.exp - Bias - 64), half of b's last place (for d == -1 that is a itself).
  U128 r{0, x.sig};
  const U128 bb = U128{0, y.sig};
  uint64_t q = 0;
  if (d >= 0) {
    // R = a.sig * 2^d mod b.sig, quotient bits kept.
    U128 rem{0, x.sig};
    for (int32_t i = 0; i <= d; ++i) {
      if (i > 0) rem = shl(rem, 1);
      q <<= 1;
      if (!(rem < bb)) {
        rem = sub(rem, bb);
        q |= 1;
      }
    }
    r = shl(rem, 1);
  }
  bool sign = x.sign;
  const U128 b2 = shl(bb, 1);  // b in the same units as r
  if (nearest) {
    // r < b2; round the quotient to nearest even.
    const U128 twice = shl(r, 1);
    if (b2 < twice || (twice == b2 && (q & 1))) {
      r = sub(b2, r);
      sign = !sign;
      ++q;
    }
  }
  quotient = unsigned(q & 7);
  if (r == U128{0, 0}) return zero(x.sign);
  const unsigned z = clz128(r);
  // r * 2^(y.exp - Bias - 64): leading bit of shl(r, z) at 127.
  return result(sign, y.exp + 63 - int32_t(z), shl(r, z));
}

void extract(Ctx& c, const Fp80& a, Fp80& exponent, Fp80& significand) {
  Fp80 out;
  if (nan_operand(c, a, out)) {
    exponent = significand = out;
    return;
  }
  const Kind k = classify(a);
  if (k == Kind::Zero) {
    c.flags |= FpZE;
    exponent = infinity(true);
    significand = a;
    return;
  }
  if (k == Kind::Inf) {
    exponent = infinity(false);
    significand = a;
    return;
  }
  const Unpacked x = unpack(a);
  exponent = from_int(x.exp - Bias);
  significand = make(x.sign, Bias, x.sig);
}

Fp80 from_single(Ctx& c, uint32_t v) {
  const bool sign = v >> 31;
  const unsigned e = (v >> 23) & 0xFF;
  const uint32_t f = v & 0x7FFFFF;
  if (e == 0xFF) {
    if (f == 0) return infinity(sign);
    return make(sign, ExpMax, IntBit | (uint64_t(f) << 40));
  }
  if (e == 0) {
    if (f == 0) return zero(sign);
    c.denormal = true;
    const unsigned z = clz64(uint64_t(f) << 40);
    return make(sign, unsigned(Bias - 126 - int32_t(z)), (uint64_t(f) << 40) << z);
  }
  return make(sign, unsigned(int32_t(e) - 127 + Bias), IntBit | (uint64_t(f) << 40));
}

Fp80 from_double(Ctx& c, uint64_t v) {
  const bool sign = v >> 63;
  const unsigned e = unsigned(v >> 52) & 0x7FF;
  const uint64_t f = v & 0xFFFFFFFFFFFFFull;
  if (e == 0x7FF) {
    if (f == 0) return infinity(sign);
    return make(sign, ExpMax, IntBit | (f << 11));
  }
  if (e == 0) {
    if (f == 0) return zero(sign);
    c.denormal = true;
    const unsigned z = clz64(f << 11);
    return make(sign, unsigned(Bias - 1022 - int32_t(z)), (f << 11) << z);
  }
  return make(sign, unsigned(int32_t(e) - 1023 + Bias), IntBit | (f << 11));
}

Fp80 from_magnitude(bool sign, uint64_t m) {
  if (m == 0) return zero(sign);
  const unsigned z = clz64(m);
  return make(sign, unsigned(Bias + 63 - int32_t(z)), m << z);
}

Fp80 from_int(int64_t v) {
  if (v == 0) return zero(false);
  return from_magnitude(v < 0, v < 0 ? 0 - uint64_t(v) : uint64_t(v));
}

namespace {

// A value for a narrower memory format: the rounded result, or the special
// encodings. kind_out tells which.
bool narrow(Ctx& c, const Fp80& a, const Format& f, Rounded& r, Kind& k) {
  k = classify(a);
  r = Rounded{sign_of(a), 0, 0, false, false};
  if (k == Kind::Unsupported) {
    c.flags |= FpIE;
    return c.masked(FpIE);
  }
  if (is_nan(k)) {
    if (k == Kind::SNaN) c.flags |= FpIE;
    return !c.abort();
  }
  if (k == Kind::Inf || k == Kind::Zero) return true;
  const Unpacked x = unpack(a);
  Ctx fmt(uint16_t(c.cw | 0x300));
  r = round(fmt, x.sign, x.exp, U128{x.sig, 0}, f, false);
  c.flags |= fmt.flags;
  c.up = fmt.up;
  return !r.nostore;
}

}  // namespace

namespace {

// The stores of everything else: values outside the format's normal range
// or at its top binade, zeros, infinities, NaNs, unsupported encodings.
[[gnu::noinline]] bool to_single_general(Ctx& c, const Fp80& a, uint32_t& out) {
  Rounded r;
  Kind k;
  if (!narrow(c, a, SingleFormat, r, k)) return false;
  const uint32_t s = sign_of(a) ? 0x80000000u : 0;
  if (k == Kind::Unsupported) out = 0xFFC00000u;
  else if (is_nan(k)) out = s | 0x7FC00000u | uint32_t((a.sig >> 40) & 0x3FFFFF);
  else if (k == Kind::Inf) out = s | 0x7F800000u;
  else if (k == Kind::Zero || r.sig == 0) out = r.sign ? 0x80000000u : 0;
  else if (r.special) out = (r.sign ? 0x80000000u : 0) | 0x7F800000u;
  else {
    const uint32_t sign = r.sign ? 0x80000000u : 0;
    const uint32_t frac = uint32_t(r.sig >> 40) & 0x7FFFFF;
    const uint32_t e = (r.sig & IntBit) ? uint32_t(r.exp - Bias + 127) : 0;
    out = sign | (e << 23) | frac;
  }
  return true;
}

[[gnu::noinline]] bool to_double_general(Ctx& c, const Fp80& a, uint64_t& out) {
  Rounded r;
  Kind k;
  if (!narrow(c, a, DoubleFormat, r, k)) return false;
  const uint64_t s = sign_of(a) ? 1ull << 63 : 0;
  if (k == Kind::Unsupported) out = 0xFFF8000000000000ull;
  else if (is_nan(k)) out = s | 0x7FF8000000000000ull | ((a.sig >> 11) & 0x7FFFFFFFFFFFFull);
  else if (k == Kind::Inf) out = s | 0x7FF0000000000000ull;
  else if (k == Kind::Zero || r.sig == 0) out = r.sign ? 1ull << 63 : 0;
  else if (r.special) out = (r.sign ? 1ull << 63 : 0) | 0x7FF0000000000000ull;
  else {
    const uint64_t sign = r.sign ? 1ull << 63 : 0;
    const uint64_t frac = (r.sig >> 11) & 0xFFFFFFFFFFFFFull;
    const uint64_t e = (r.sig & IntBit) ? uint64_t(r.exp - Bias + 1023) : 0;
    out = sign | (e << 52) | frac;
  }
  return true;
}

}  // namespace

// The stores of a normal value that is normal in the format and stays so
// whatever the rounding: the significand's kept bits, the dropped ones folded
// into a 32-bit word (the lowest bit sticky) against the threshold of the
// rounding control (round_threshold). The kept bits carry their integer
// bit into the exponent field, and a carry out of rounding into the next.
bool to_single(Ctx& c, const Fp80& a, uint32_t& out) {
  const int32_t e = int32_t(exp_of(a));
  if ((a.sig & IntBit) && unsigned(e - SingleFormat.emin) < unsigned(SingleFormat.emax - SingleFormat.emin)) {
    const bool sign = sign_of(a);
    const uint32_t kept = uint32_t(a.sig >> 40);
    const uint32_t dropped = uint32_t(a.sig >> 8) | uint32_t((uint32_t(a.sig) & 0xFF) != 0);
    const bool up = dropped > round_threshold(c.rc(), sign, kept & 1);
    if (dropped != 0) c.flags |= FpPE;
    c.up = up;
    out = (sign ? 0x80000000u : 0) + (uint32_t(e - Bias + 127 - 1) << 23) + kept + up;
    return true;
  }
  return to_single_general(c, a, out);
}

bool to_double(Ctx& c, const Fp80& a, uint64_t& out) {
  const int32_t e = int32_t(exp_of(a));
  if ((a.sig & IntBit) && unsigned(e - DoubleFormat.emin) < unsigned(DoubleFormat.emax - DoubleFormat.emin)) {
    const bool sign = sign_of(a);
    const uint64_t kept = a.sig >> 11;
    const uint32_t dropped = uint32_t(a.sig) << 21;
    const bool up = dropped > round_threshold(c.rc(), sign, uint32_t(kept) & 1);
    if (dropped != 0) c.flags |= FpPE;
    c.up = up;
    out = (sign ? 1ull << 63 : 0) + (uint64_t(e - Bias + 1023 - 1) << 52) + kept + up;
    return true;
  }
  return to_double_general(c, a, out);
}

bool to_int(Ctx& c, const Fp80& a, unsigned bytes, int64_t& out) {
  const Kind k = classify(a);
  const int64_t indefinite = bytes == 2 ? -0x8000 : bytes == 4 ? -0x7FFFFFFFll - 1 : INT64_MIN;
  bool ok = false;
  if (k == Kind::Zero) {
    out = 0;
    return true;
  }
  if (k == Kind::Normal || k == Kind::Denormal) {
    Ctx t(c.cw);
    const Unpacked x = unpack(a);
    uint64_t m;
    if (integer_magnitude(t, x, c.rc(), m)) {
      const uint64_t limit = bytes == 2 ? 0x8000 : bytes == 4 ? 0x80000000ull : IntBit;
      if (m < limit || (x.sign && m == limit)) {
        out = x.sign ? int64_t(0 - m) : int64_t(m);
        c.flags |= t.flags;
        c.up = t.up;
        ok = true;
      }
    }
  }
  if (ok) return true;
  c.flags |= FpIE;
  if (!c.masked(FpIE)) return false;
  out = indefinite;
  return true;
}

Fp80 from_bcd(const uint8_t bcd[10]) {
  uint64_t v = 0;
  for (int i = 8; i >= 0; --i) v = v * 100 + (bcd[i] >> 4) * 10 + (bcd[i] & 0xF);
  Fp80 r = from_int(int64_t(v));
  if (bcd[9] & 0x80) r.se |= 0x8000;
  return r;
}

bool to_bcd(Ctx& c, const Fp80& a, uint8_t out[10]) {
  const Kind k = classify(a);
  uint64_t m = 0;
  bool ok = k == Kind::Zero;
  if (k == Kind::Normal || k == Kind::Denormal) {
    Ctx t(c.cw);
    ok = integer_magnitude(t, unpack(a), c.rc(), m) && m < 1000000000000000000ull;
    if (ok) {
      c.flags |= t.flags;
      c.up = t.up;
    }
  }
  if (!ok) {
    c.flags |= FpIE;
    if (!c.masked(FpIE)) return false;
    static const uint8_t indefinite[10] = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF};
    for (int i = 0; i < 10; ++i) out[i] = indefinite[i];
    return true;
  }
  for (int i = 0; i < 9; ++i) {
    const unsigned two = unsigned(m % 100);
    m /= 100;
    out[i] = uint8_t((two / 10) << 4 | (two % 10));
  }
  out[9] = sign_of(a) ? 0x80 : 0;
  return true;
}

uint16_t compare(Ctx& c, const Fp80& a, const Fp80& b, bool quiet_nans) {
  constexpr uint16_t Unordered = FpC3 | FpC2 | FpC0;
  const Kind ka = classify(a), kb = classify(b);
  if (ka == Kind::Unsupported || kb == Kind::Unsupported) {
    c.flags |= FpIE;
    return Unordered;
  }
  if (is_nan(ka) || is_nan(kb)) {
    if (!quiet_nans || ka == Kind::SNaN || kb == Kind::SNaN) c.flags |= FpIE;
    return Unordered;
  }
  if (ka == Kind::Denormal || kb == Kind::Denormal) c.denormal = true;
  if (ka == Kind::Zero && kb == Kind::Zero) return FpC3;
  // Order of the values: sign, then magnitude.
  auto magnitude_less = [](const Fp80& x, Kind kx, const Fp80& y, Kind ky) {
    if (kx == Kind::Zero) return ky != Kind::Zero;
    if (ky == Kind::Zero) return false;
    if (kx == Kind::Inf) return false;
    if (ky == Kind::Inf) return true;
    const Unpacked ux = unpack(x), uy = unpack(y);
    return ux.exp < uy.exp || (ux.exp == uy.exp && ux.sig < uy.sig);
  };
  const bool sa = sign_of(a) && ka != Kind::Zero, sb = sign_of(b) && kb != Kind::Zero;
  bool less, equal;
  if (sa != sb) {
    less = sa;
    equal = false;
  } else {
    const bool ml = magnitude_less(a, ka, b, kb), mg = magnitude_less(b, kb, a, ka);
    equal = !ml && !mg;
    less = sa ? mg : ml;
  }
  if (equal) return FpC3;
  return less ? FpC0 : 0;
}

uint16_t examine(const Fp80& a, bool empty) {
  const uint16_t sign = sign_of(a) ? FpC1 : 0;
  if (empty) return sign | FpC3 | FpC0;
  switch (classify(a)) {
    case Kind::Unsupported: return sign;
    case Kind::QNaN: case Kind::SNaN: return sign | FpC0;
    case Kind::Normal: return sign | FpC2;
    case Kind::Inf: return sign | FpC2 | FpC0;
    case Kind::Zero: return sign | FpC3;
    default: return sign | FpC3 | FpC2;  // denormals and pseudo-denormals
  }
}

Fp80 constant(unsigned which, unsigned rc) {
  // The significand chopped and whether rounding to nearest goes up.
  struct K {
    uint16_t exp;
    uint64_t sig;
    bool nearest_up;
  };
  static const K table[7] = {
      {Bias, IntBit, false},
      {Bias + 1, 0xD49A784BCD1B8AFEull, false},
      {Bias, 0xB8AA3B295C17F0BBull, true},
      {Bias + 1, 0xC90FDAA22168C234ull, true},
      {Bias - 2, 0x9A209A84FBCFF798ull, true},
      {Bias - 1, 0xB17217F7D1CF79ABull, true},
      {0, 0, false},
  };
  const K& k = table[which];
  if (which == 0 || which == 6) return make(false, k.exp, k.sig);
  const bool up = rc == RoundUp || (rc == RoundNearest && k.nearest_up);
  return make(false, k.exp, k.sig + (up ? 1 : 0));
}

}  // namespace x87
}  // namespace cpu
