// The x87's arithmetic on the 80-bit format, in software: classification,
// rounding to a precision and format, the basic operations, conversions and
// comparisons. Each operation reads the control word from its Ctx and adds
// the exception flags it raises (status-word bits) and whether the result
// was rounded up in magnitude (C1).
#pragma once

#include "cpu/cpu.h"

namespace cpu {
namespace x87 {

constexpr int32_t Bias = 16383;
constexpr uint16_t ExpMax = 0x7FFF;
constexpr uint64_t IntBit = 1ull << 63, QuietBit = 1ull << 62;

// 128-bit unsigned arithmetic (i386 has no wider integer type).
struct U128 {
  uint64_t hi, lo;
};
inline bool operator==(U128 a, U128 b) { return a.hi == b.hi && a.lo == b.lo; }
inline bool operator<(U128 a, U128 b) { return a.hi < b.hi || (a.hi == b.hi && a.lo < b.lo); }
inline U128 add(U128 a, U128 b) {
  U128 r{a.hi + b.hi, a.lo + b.lo};
  if (r.lo < a.lo) ++r.hi;
  return r;
}
inline U128 sub(U128 a, U128 b) {
  U128 r{a.hi - b.hi, a.lo - b.lo};
  if (a.lo < b.lo) --r.hi;
  return r;
}
inline U128 shl(U128 a, unsigned n) {
  if (n == 0) return a;
  if (n >= 128) return U128{0, 0};
  if (n >= 64) return U128{a.lo << (n - 64), 0};
  return U128{(a.hi << n) | (a.lo >> (64 - n)), a.lo << n};
}
inline U128 shr(U128 a, unsigned n) {
  if (n == 0) return a;
  if (n >= 128) return U128{0, 0};
  if (n >= 64) return U128{0, a.hi >> (n - 64)};
  return U128{a.hi >> n, (a.lo >> n) | (a.hi << (64 - n))};
}
// Shifts right, ORing the bits shifted out into the lowest bit.
inline U128 shr_sticky(U128 a, unsigned n) {
  if (n == 0) return a;
  if (n >= 128) return U128{0, (a.hi | a.lo) != 0};
  if (n >= 64) {
    const uint64_t lost = a.lo | (n > 64 ? a.hi << (128 - n) : 0);
    return U128{0, (a.hi >> (n - 64)) | (lost != 0)};
  }
  const uint64_t lost = a.lo << (64 - n);
  return U128{a.hi >> n, (a.lo >> n) | (a.hi << (64 - n)) | (lost != 0)};
}
// 64 x 64 bits in four 32 x 32-bit products.
inline U128 mul64(uint64_t a, uint64_t b) {
  const uint64_t al = uint32_t(a), ah = a >> 32, bl = uint32_t(b), bh = b >> 32;
  const uint64_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
  const uint64_t mid = (ll >> 32) + uint32_t(lh) + uint32_t(hl);
  return U128{hh + (lh >> 32) + (hl >> 32) + (mid >> 32), (mid << 32) | uint32_t(ll)};
}
inline unsigned clz64(uint64_t v) { return unsigned(__builtin_clzll(v)); }  // v != 0
inline unsigned clz128(U128 v) { return v.hi ? clz64(v.hi) : 64 + clz64(v.lo); }  // v != 0

enum class Kind : uint8_t { Zero, Denormal, Normal, Inf, QNaN, SNaN, Unsupported };
inline bool sign_of(const Fp80& v) { return v.se & 0x8000; }
inline unsigned exp_of(const Fp80& v) { return v.se & 0x7FFF; }
inline Kind classify(const Fp80& v) {
  const unsigned e = exp_of(v);
  if (e == 0) return v.sig == 0 ? Kind::Zero : Kind::Denormal;
  if (!(v.sig & IntBit)) return Kind::Unsupported;  // unnormal, pseudo-infinity, pseudo-NaN
  if (e == ExpMax) {
    if ((v.sig << 1) == 0) return Kind::Inf;
    return (v.sig & QuietBit) ? Kind::QNaN : Kind::SNaN;
  }
  return Kind::Normal;
}
inline bool is_nan(Kind k) { return k == Kind::QNaN || k == Kind::SNaN; }
// Finite, nonzero, with its integer bit and a normal exponent (Kind::Normal).
inline bool is_normal(const Fp80& v) { return exp_of(v) - 1u < ExpMax - 1u && (v.sig & IntBit); }
// The tag a register holding v gets.
inline uint8_t tag_of(const Fp80& v) {
  if (is_normal(v)) return TagValid;
  return exp_of(v) == 0 && v.sig == 0 ? TagZero : TagSpecial;
}

constexpr Fp80 Indefinite{0xC000000000000000ull, 0xFFFF};
inline Fp80 make(bool sign, unsigned exp, uint64_t sig) {
  return Fp80{sig, uint16_t((sign ? 0x8000 : 0) | exp)};
}
inline Fp80 zero(bool sign) { return make(sign, 0, 0); }
inline Fp80 infinity(bool sign) { return make(sign, ExpMax, IntBit); }

// A finite nonzero value normalized: sig has bit 63 set, value =
// sig * 2^(exp - Bias - 63). Denormals get exponents below 1.
struct Unpacked {
  bool sign;
  int32_t exp;
  uint64_t sig;
};
Unpacked unpack(const Fp80& v);
// A normal value (is_normal) as it stands, its sign flipped by negate: it
// needs no normalizing.
inline Unpacked as_unpacked(const Fp80& v, bool negate) {
  return Unpacked{sign_of(v) != negate, int32_t(exp_of(v)), v.sig};
}

struct Ctx {
  uint16_t cw;
  uint16_t flags = 0;     // FpIE ... FpPE raised (FpSF with FpIE for stack faults)
  bool up = false;        // the result was rounded up
  bool denormal = false;  // an operand was a denormal: DE unless the result is invalid or a zero divide
  bool inexact = false;   // the value rounded is itself inexact (a series' sum)
  explicit Ctx(uint16_t control) : cw(control) {}
  bool masked(uint16_t flag) const { return cw & flag; }
  // The flags as the instruction reports them. An unmasked DE stops the
  // operation before any rounding.
  uint16_t raised() const {
    if (!denormal || (flags & (FpIE | FpZE))) return flags;
    if (cw & FpDE) return flags | FpDE;
    return uint16_t((flags & ~(FpPE | FpUE | FpOE)) | FpDE);
  }
  // An unmasked exception that suppresses the result.
  bool abort() const { return raised() & ~cw & (FpIE | FpDE | FpZE); }
  unsigned rc() const { return (cw >> 10) & 3; }
  unsigned precision() const;  // 24, 53 or 64 bits by precision control
};
enum : unsigned { RoundNearest = 0, RoundDown = 1, RoundUp = 2, RoundChop = 3 };

// A destination format: significand bits and the normal exponent range
// (biased as the 80-bit format's).
// controlled: the precision control sets the significand bits instead.
struct Format {
  unsigned bits;
  int32_t emin, emax;
  bool controlled;
};
constexpr Format ExtFormat{64, 1, 0x7FFE, true};
constexpr Format DoubleFormat{53, Bias - 1022, Bias + 1023, false};
constexpr Format SingleFormat{24, Bias - 126, Bias + 127, false};

// A rounded finite result: exp as the 80-bit format biases it, sig with its
// bits at the top (a denormal of the format has exp == emin and bit 63 clear).
struct Rounded {
  bool sign;
  int32_t exp;
  uint64_t sig;
  bool special;  // overflowed to infinity (sig/exp of an infinity)
  bool nostore;  // an unmasked overflow or underflow of a memory destination
};
// Rounds sign * sig * 2^(exp - Bias - 127) (sig normalized at bit 127, or
// zero) to the format and precision. A register destination of an unmasked
// overflow or underflow gets its exponent adjusted by 24576.
Rounded round(Ctx& c, bool sign, int32_t exp, U128 sig, const Format& f, bool reg_dest);
Fp80 to_register(const Rounded& r);
// Rounds to a register at the precision control's precision.
Fp80 round_reg(Ctx& c, bool sign, int32_t exp, U128 sig);

// Operand checks of the arithmetic: a NaN or unsupported operand gives its
// result (true); otherwise DE is raised for denormals.
bool nan_operands(Ctx& c, const Fp80& a, const Fp80& b, Fp80& out);
bool nan_operand(Ctx& c, const Fp80& a, Fp80& out);
Fp80 quiet(const Fp80& v);
// A pseudo-denormal as the normal of the same value (exponent 1).
Fp80 canonical(const Fp80& v);

Fp80 add(Ctx& c, const Fp80& a, const Fp80& b, bool subtract);
Fp80 mul(Ctx& c, const Fp80& a, const Fp80& b);
Fp80 div(Ctx& c, const Fp80& a, const Fp80& b);
Fp80 sqrt(Ctx& c, const Fp80& a);
Fp80 round_to_int(Ctx& c, const Fp80& a);  // FRNDINT
Fp80 scale(Ctx& c, const Fp80& a, const Fp80& b);  // FSCALE
// FPREM (nearest false) and FPREM1: the remainder, the quotient's low three
// bits and whether the reduction is partial.
Fp80 remainder(Ctx& c, const Fp80& a, const Fp80& b, bool nearest, unsigned& quotient, bool& partial);
// FXTRACT: the exponent and the significand.
void extract(Ctx& c, const Fp80& a, Fp80& exponent, Fp80& significand);

// Conversions from and to memory formats. A signalling NaN stays signalling
// (the instruction using it raises IE).
Fp80 from_single(Ctx& c, uint32_t v);
Fp80 from_double(Ctx& c, uint64_t v);
Fp80 from_int(int64_t v);
Fp80 from_magnitude(bool sign, uint64_t m);
// to_single/to_double: false when nothing may be stored.
bool to_single(Ctx& c, const Fp80& a, uint32_t& out);
bool to_double(Ctx& c, const Fp80& a, uint64_t& out);
// Integer of `bytes` bytes (2, 4, 8) rounded by RC, or chopped; false when nothing may be stored.
bool to_int(Ctx& c, const Fp80& a, unsigned bytes, int64_t& out);
Fp80 from_bcd(const uint8_t bcd[10]);
bool to_bcd(Ctx& c, const Fp80& a, uint8_t out[10]);

// Comparison: C3/C2/C0 bits of the status word for a ? b (unordered 111).
// quiet: FUCOM (only signalling NaNs and unsupported encodings are invalid).
uint16_t compare(Ctx& c, const Fp80& a, const Fp80& b, bool quiet);
// FXAM's C3/C2/C1/C0 for a register (empty or not).
uint16_t examine(const Fp80& a, bool empty);

// The constants by rounding control: 1, log2 10, log2 e, pi, log10 2, ln 2, 0.
Fp80 constant(unsigned which, unsigned rc);

}  // namespace x87
}  // namespace cpu
