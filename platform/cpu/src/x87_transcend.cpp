// The x87's transcendental instructions: F2XM1, FYL2X, FYL2XP1, FPTAN,
// FPATAN, FSIN, FCOS, FSINCOS. Series in 128-bit arithmetic, rounded once
// to the 64-bit significand; the trigonometric ones reduce their argument
// by the processor's 66-bit approximation of pi, so that large arguments
// give what the hardware gives.
#include "x87.h"

namespace cpu {
namespace x87 {

namespace {

// value = m * 2^(exp - Bias - 127); m normalized at bit 127 or zero.
struct W {
  bool sign;
  int32_t exp;
  U128 m;
};
constexpr U128 Zero128{0, 0};

bool is_zero(const W& a) { return a.m == Zero128; }

W normalize(bool sign, int32_t exp, U128 m) {
  if (m == Zero128) return W{sign, 0, m};
  const unsigned z = clz128(m);
  return W{sign, exp - int32_t(z), shl(m, z)};
}

W from_fp(const Fp80& v) {
  if (classify(v) == Kind::Zero) return W{sign_of(v), 0, Zero128};
  const Unpacked u = unpack(v);
  return W{u.sign, u.exp, U128{u.sig, 0}};
}

W from_small(uint32_t n) { return normalize(false, Bias + 127, U128{0, n}); }

W wadd(const W& a, const W& b) {
  if (is_zero(a)) return b;
  if (is_zero(b)) return a;
  const bool a_big = a.exp > b.exp || (a.exp == b.exp && !(a.m < b.m));
  const W& x = a_big ? a : b;
  const W& y = a_big ? b : a;
  const unsigned d = unsigned(x.exp - y.exp) > 130 ? 130 : unsigned(x.exp - y.exp);
  const U128 ym = shr_sticky(y.m, d);  // what is shifted out still counts
  if (x.sign == y.sign) {
    U128 s = add(x.m, ym);
    if (s < x.m) return W{x.sign, x.exp + 1, U128{shr(s, 1).hi | IntBit, shr(s, 1).lo}};
    return W{x.sign, x.exp, s};
  }
  return normalize(x.sign, x.exp, sub(x.m, ym));
}
W neg(W a) {
  a.sign = !a.sign;
  return a;
}
W wsub(const W& a, const W& b) { return wadd(a, neg(b)); }

W wmul(const W& a, const W& b) {
  if (is_zero(a) || is_zero(b)) return W{a.sign != b.sign, 0, Zero128};
  const U128 hh = mul64(a.m.hi, b.m.hi), hl = mul64(a.m.hi, b.m.lo), lh = mul64(a.m.lo, b.m.hi);
  U128 p = add(hh, U128{0, hl.hi});
  p = add(p, U128{0, lh.hi});
  return normalize(a.sign != b.sign, a.exp + b.exp - Bias + 1, p);
}

W wdiv(const W& a, const W& b) {
  if (is_zero(a)) return a;
  // 128 quotient bits of a.m / b.m (in [1/2, 2)).
  U128 r = a.m, q = Zero128;
  bool top = false;
  for (int i = 0; i < 128; ++i) {
    q = shl(q, 1);
    if (top || !(r < b.m)) {
      r = sub(r, b.m);
      q.lo |= 1;
    }
    top = r.hi >> 63;
    r = shl(r, 1);
  }
  return normalize(a.sign != b.sign, a.exp - b.exp + Bias, q);
}

W wdiv_small(const W& a, uint32_t n) {
  uint64_t rem = 0;
  uint32_t parts[4] = {uint32_t(a.m.hi >> 32), uint32_t(a.m.hi), uint32_t(a.m.lo >> 32), uint32_t(a.m.lo)};
  for (uint32_t& p : parts) {
    const uint64_t cur = (rem << 32) | p;
    p = uint32_t(cur / n);
    rem = cur % n;
  }
  const U128 q{uint64_t(parts[0]) << 32 | parts[1], uint64_t(parts[2]) << 32 | parts[3]};
  return normalize(a.sign, a.exp, q);
}

W wscale(W a, int32_t n) {
  if (!is_zero(a)) a.exp += n;
  return a;
}

const W Pi{false, Bias + 1, U128{0xC90FDAA22168C234ull, 0xC4C6628B80DC1CD1ull}};
const W Ln2{false, Bias - 1, U128{0xB17217F7D1CF79ABull, 0xC9E3B39803F2F6AFull}};
const W Log2e{false, Bias, U128{0xB8AA3B295C17F0BBull, 0xBE87FED0691D3E88ull}};
const W One{false, Bias, U128{IntBit, 0}};

// The Taylor series of sine (odd 1) and cosine (odd 0) for |r| <= pi/4:
// term_k = -term_(k-1) * r^2 / ((2k + odd - 1)(2k + odd)), while it matters.
W trig_series(const W& r, uint32_t odd) {
  const W r2 = wmul(r, r);
  W term = odd ? r : One, sum = term;
  for (uint32_t k = 1; k < 30; ++k) {
    term = wdiv_small(wmul(term, r2), (2 * k + odd - 1) * (2 * k + odd));
    term.sign = !term.sign;
    sum = wadd(sum, term);
    if (is_zero(term) || term.exp < sum.exp - 140) break;
  }
  return sum;
}
W sin_series(const W& r) { return trig_series(r, 1); }
W cos_series(const W& r) { return trig_series(r, 0); }

// atan(t) for |t| <= tan(pi/8): t - t^3/3 + t^5/5 ...
W atan_series(const W& t) {
  const W t2 = wmul(t, t);
  W power = t, sum = t;
  for (uint32_t k = 1; k < 80; ++k) {
    power = wmul(power, t2);
    power.sign = !power.sign;
    const W term = wdiv_small(power, 2 * k + 1);
    sum = wadd(sum, term);
    if (is_zero(term) || term.exp < sum.exp - 140) break;
  }
  return sum;
}

// atan(t) for t >= 0.
W atan_positive(W t) {
  if (t.exp < Bias - 33) return t;
  bool inverted = false;
  if (!(t.exp < Bias)) {  // t >= 1: pi/2 - atan(1/t)
    t = wdiv(One, t);
    inverted = true;
  }
  // tan(pi/8) = 0.41421...: above it, pi/4 + atan((t - 1)/(t + 1)).
  const W tan_pi8{false, Bias - 2, U128{0xD413CCCFE7799211ull, 0x65F626CDD52AFA7Cull}};
  W a;
  if (tan_pi8.exp < t.exp || (t.exp == tan_pi8.exp && tan_pi8.m < t.m))
    a = wadd(wscale(Pi, -2), atan_series(wdiv(wsub(t, One), wadd(t, One))));
  else
    a = atan_series(t);
  return inverted ? wsub(wscale(Pi, -1), a) : a;
}

// ln(m) for m in [sqrt(1/2), sqrt(2)): 2 atanh(s), s = (m - 1)/(m + 1).
W ln_near_one(const W& num, const W& den) {
  const W s = wdiv(num, den);
  const W s2 = wmul(s, s);
  W power = s, sum = s;
  for (uint32_t k = 1; k < 60; ++k) {
    power = wmul(power, s2);
    const W term = wdiv_small(power, 2 * k + 1);
    sum = wadd(sum, term);
    if (is_zero(term) || term.exp < sum.exp - 140) break;
  }
  return wscale(sum, 1);
}

// log2(x) for finite x > 0.
W log2_of(const W& x) {
  int32_t e = x.exp - Bias;
  W m{false, Bias, x.m};
  const W sqrt2{false, Bias, U128{0xB504F333F9DE6484ull, 0x597D89B3754ABE9Full}};
  if (!(m.m < sqrt2.m)) {
    m.exp -= 1;
    ++e;
  }
  const W l = wmul(ln_near_one(wsub(m, One), wadd(m, One)), Log2e);
  return wadd(l, e < 0 ? neg(from_small(uint32_t(-e))) : e == 0 ? W{false, 0, Zero128} : from_small(uint32_t(e)));
}

// 2^x - 1 = sum (x ln 2)^k / k!, k >= 1.
W exp2m1(const W& x) {
  const W y = wmul(x, Ln2);
  W term = y, sum = y;
  for (uint32_t k = 2; k < 60; ++k) {
    term = wdiv_small(wmul(term, y), k);
    sum = wadd(sum, term);
    if (is_zero(term) || term.exp < sum.exp - 140) break;
  }
  return sum;
}

Fp80 rounded(Ctx& k, const W& w) {
  if (is_zero(w)) return zero(w.sign);
  Ctx full(uint16_t(k.cw | 0x300));  // transcendentals ignore precision control
  full.inexact = true;
  const Fp80 r = round_reg(full, w.sign, w.exp, w.m);
  k.flags |= full.flags;
  k.up = full.up;
  return r;
}

// The argument reduced by multiples of pi/2 (pi as the 66-bit value the
// processor holds): r = x - q * pi/2 exactly, |r| <= pi/4, q's low two bits.
W reduce(const Fp80& x, unsigned& quadrant) {
  const Unpacked u = unpack(x);
  // pi66/2 = P * 2^-65 with P a 66-bit integer; x = X * 2^(e - 63).
  const U128 p{0x3, 0x243F6A8885A308D3ull};  // pi66 * 2^64 (66 bits)
  const int32_t e = u.exp - Bias;
  quadrant = 0;
  if (e < 0) {
    // |x| < 1 < pi/4 * ... : no reduction needed below pi/4.
    const W w = from_fp(x);
    const W quarter = wscale(Pi, -2);
    if (w.exp < quarter.exp || (w.exp == quarter.exp && w.m < quarter.m)) return w;
  }
  // Units of 2^-65: pi/2 is p. x = X * 2^(e - 63) = (X << (e + 2)) units.
  const int32_t shift = e + 2;  // may be negative down to -1 (|x| >= pi/4 here)
  U128 rem = Zero128;
  uint64_t q = 0;
  if (shift <= 0) {
    rem = U128{0, u.sig >> 1};  // e == -1: x = X * 2^-64 = (X / 2) units
  } else {
    // Long division of X * 2^shift by p, bit by bit from the top.
    rem = Zero128;
    for (int i = 63 + shift; i >= 0; --i) {
      rem = shl(rem, 1);
      if (i >= shift && ((u.sig >> (i - shift)) & 1)) rem.lo |= 1;
      q <<= 1;
      if (!(rem < p)) {
        rem = sub(rem, p);
        q |= 1;
      }
    }
  }
  if (shift <= 0 && !(rem < p)) {
    rem = sub(rem, p);
    q = 1;
  }
  // Nearest multiple: above p/2, take the next one.
  W r = normalize(false, Bias + 127 - 65, rem);
  if (p < shl(rem, 1)) {
    r = normalize(true, Bias + 127 - 65, sub(p, rem));
    ++q;
  }
  if (u.sign) {
    r.sign = !r.sign;
    q = 0 - q;
  }
  quadrant = unsigned(q & 3);
  return r;
}

// Below 2^-33 the processor takes sin x = tan x = atan x = x and cos x = 1
// (inexact): the next term is beyond the 64-bit significand.
constexpr int32_t TinyExp = Bias - 33;
bool tiny(const W& w) { return w.exp < TinyExp; }

void sin_cos(const Fp80& x, Ctx& k, Fp80* sin_out, Fp80* cos_out) {
  unsigned q;
  const W r = reduce(x, q);
  if (tiny(r) && q == 0) {
    if (sin_out) *sin_out = rounded(k, r);
    if (cos_out) {
      Ctx kc(k.cw);
      *cos_out = rounded(kc, One);
      k.flags |= kc.flags & ~FpUE;
    }
    return;
  }
  const W s = sin_series(r), c = cos_series(r);
  W sn, cs;
  switch (q) {
    case 0: sn = s; cs = c; break;
    case 1: sn = c; cs = neg(s); break;
    case 2: sn = neg(s); cs = neg(c); break;
    default: sn = neg(c); cs = s; break;
  }
  if (sin_out) *sin_out = rounded(k, sn);
  if (cos_out) {
    Ctx kc(k.cw);
    *cos_out = rounded(kc, cs);
    k.flags |= kc.flags;
  }
}

constexpr uint16_t TrigLimitExp = Bias + 63;  // |x| >= 2^63: C2, operand kept

// What the trigonometric instructions share: the stack, NaNs, infinities,
// out-of-range operands. Returns false when done.
bool trig_operand(Cpu& c, Ctx& k, bool pushes) {
  if (empty(c, 0)) {
    if (stack_fault(c, false)) {
      set_st(c, 0, Indefinite);
      if (pushes) push(c, Indefinite);
    }
    return false;
  }
  const Fp80 x = st(c, 0);
  Fp80 out;
  if (nan_operand(k, x, out)) {
    commit(c, k);
    if (!k.abort()) {
      set_st(c, 0, out);
      if (pushes && is_nan(classify(out))) push(c, out);
    }
    set_cc(c, 0, FpC2);
    return false;
  }
  const Kind kx = classify(x);
  if (kx == Kind::Inf) {
    k.flags |= FpIE;
    commit(c, k);
    if (!k.abort()) {
      set_st(c, 0, Indefinite);
      if (pushes) push(c, Indefinite);
    }
    set_cc(c, 0, FpC2);
    return false;
  }
  if (kx != Kind::Zero && exp_of(x) >= TrigLimitExp) {
    set_cc(c, FpC2, FpC2);
    commit(c, k);
    return false;
  }
  if (pushes && !empty_phys(c, (top(c) + 7) & 7)) {
    if (stack_fault(c, true)) {
      set_st(c, 0, Indefinite);
      push(c, Indefinite);
    }
    return false;
  }
  return true;
}

void fsin(Cpu& c, const Insn&) {
  Ctx k(c.s.x87.cw);
  if (!trig_operand(c, k, false)) return;
  const Fp80 x = st(c, 0);
  Fp80 s = x;
  if (classify(x) != Kind::Zero) sin_cos(x, k, &s, nullptr);
  commit(c, k);
  set_cc(c, 0, FpC2);
  if (!k.abort()) set_st(c, 0, s);
}

void fcos(Cpu& c, const Insn&) {
  Ctx k(c.s.x87.cw);
  if (!trig_operand(c, k, false)) return;
  const Fp80 x = st(c, 0);
  Fp80 v = make(false, Bias, IntBit);
  if (classify(x) != Kind::Zero) sin_cos(x, k, nullptr, &v);
  commit(c, k);
  set_cc(c, 0, FpC2);
  if (!k.abort()) set_st(c, 0, v);
}

void fsincos(Cpu& c, const Insn&) {
  Ctx k(c.s.x87.cw);
  if (!trig_operand(c, k, true)) return;
  const Fp80 x = st(c, 0);
  Fp80 s = x, v = make(false, Bias, IntBit);
  if (classify(x) != Kind::Zero) sin_cos(x, k, &s, &v);
  commit(c, k);
  set_cc(c, 0, FpC2);
  if (k.abort()) return;
  set_st(c, 0, s);
  push(c, v);
}

void fptan(Cpu& c, const Insn&) {
  Ctx k(c.s.x87.cw);
  if (!trig_operand(c, k, true)) return;
  const Fp80 x = st(c, 0);
  Fp80 t = x;
  if (classify(x) != Kind::Zero) {
    unsigned q;
    const W r = reduce(x, q);
    const W s = sin_series(r), cs = cos_series(r);
    t = rounded(k, tiny(r) && q == 0 ? r : (q & 1) ? neg(wdiv(cs, s)) : wdiv(s, cs));
  }
  commit(c, k);
  set_cc(c, 0, FpC2);
  if (k.abort()) return;
  set_st(c, 0, t);
  push(c, make(false, Bias, IntBit));
}

// Two-operand instructions: ST(1) = f(ST(1), ST(0)), then a pop.
void two_operand(Cpu& c, Fp80 (*f)(Ctx&, const Fp80& y, const Fp80& x)) {
  Ctx k(c.s.x87.cw);
  if (empty(c, 0) || empty(c, 1)) {
    if (!stack_fault(c, false)) return;
    set_st(c, 1, Indefinite);
    pop(c);
    return;
  }
  const Fp80 r = f(k, st(c, 1), st(c, 0));
  commit(c, k);
  if (k.abort()) return;
  set_st(c, 1, r);
  pop(c);
}

Fp80 atan2_value(Ctx& k, const Fp80& y, const Fp80& x) {
  Fp80 out;
  if (nan_operands(k, y, x, out)) return out;
  const Kind ky = classify(y), kx = classify(x);
  const bool sy = sign_of(y), sx = sign_of(x);
  W r;
  if (ky == Kind::Zero) {
    if (!sx) return zero(sy);
    r = Pi;
  } else if (kx == Kind::Zero) {
    r = wscale(Pi, -1);
  } else if (ky == Kind::Inf && kx == Kind::Inf) {
    r = sx ? wadd(wscale(Pi, -1), wscale(Pi, -2)) : wscale(Pi, -2);
  } else if (ky == Kind::Inf) {
    r = wscale(Pi, -1);
  } else if (kx == Kind::Inf) {
    if (!sx) return zero(sy);
    r = Pi;
  } else {
    W t = wdiv(from_fp(y), from_fp(x));
    t.sign = false;
    r = atan_positive(t);
    if (sx) r = wsub(Pi, r);
  }
  r.sign = sy;
  return rounded(k, r);
}

// y * log2(x), with the multiplication's rules for infinities and zeros.
Fp80 yl2x_value(Ctx& k, const Fp80& y, const Fp80& x) {
  Fp80 out;
  if (nan_operands(k, y, x, out)) return out;
  const Kind ky = classify(y), kx = classify(x);
  if (sign_of(x) && kx != Kind::Zero) {
    k.flags |= FpIE;
    return Indefinite;
  }
  const bool y_finite_nonzero = ky != Kind::Zero && ky != Kind::Inf;
  if (kx == Kind::Zero) {
    if (ky == Kind::Zero) {
      k.flags |= FpIE;
      return Indefinite;
    }
    if (y_finite_nonzero) k.flags |= FpZE;
    return infinity(!sign_of(y));
  }
  if (kx == Kind::Inf) {
    if (ky == Kind::Zero) {
      k.flags |= FpIE;
      return Indefinite;
    }
    return infinity(sign_of(y));
  }
  const W l = log2_of(from_fp(x));
  if (is_zero(l)) {  // x == 1
    if (ky == Kind::Inf) {
      k.flags |= FpIE;
      return Indefinite;
    }
    return zero(sign_of(y));
  }
  if (ky == Kind::Inf) return infinity(sign_of(y) != l.sign);
  if (ky == Kind::Zero) return zero(sign_of(y) != l.sign);
  return rounded(k, wmul(from_fp(y), l));
}

// y * log2(1 + x) = y * 2 atanh(x / (2 + x)) / ln 2.
Fp80 yl2xp1_value(Ctx& k, const Fp80& y, const Fp80& x) {
  Fp80 out;
  if (nan_operands(k, y, x, out)) return out;
  const Kind ky = classify(y), kx = classify(x);
  if (kx == Kind::Inf) {
    if (sign_of(x) || ky == Kind::Zero) {
      k.flags |= FpIE;
      return Indefinite;
    }
    return infinity(sign_of(y));
  }
  if (kx == Kind::Zero) {
    if (ky == Kind::Inf) {
      k.flags |= FpIE;
      return Indefinite;
    }
    return zero(sign_of(y) != sign_of(x));
  }
  const W wx = from_fp(x);
  const W l = wmul(ln_near_one(wx, wadd(wscale(One, 1), wx)), Log2e);
  if (ky == Kind::Inf) return infinity(sign_of(y) != l.sign);
  if (ky == Kind::Zero) return zero(sign_of(y) != l.sign);
  return rounded(k, wmul(from_fp(y), l));
}

void fpatan(Cpu& c, const Insn&) { two_operand(c, atan2_value); }
void fyl2x(Cpu& c, const Insn&) { two_operand(c, yl2x_value); }
void fyl2xp1(Cpu& c, const Insn&) { two_operand(c, yl2xp1_value); }

Fp80 f2xm1_value(Ctx& k, const Fp80& x) {
  Fp80 out;
  if (nan_operand(k, x, out)) return out;
  const Kind kx = classify(x);
  if (kx == Kind::Zero) return x;
  if (kx == Kind::Inf) return sign_of(x) ? make(true, Bias, IntBit) : x;
  return rounded(k, exp2m1(from_fp(x)));
}

}  // namespace

void install_transcendental(Entry (&reg)[8][64]) {
  reg[1][0x30] = Entry{on_st0<f2xm1_value>, Form::Ordinary};
  reg[1][0x31] = Entry{fyl2x, Form::Ordinary};
  reg[1][0x32] = Entry{fptan, Form::Ordinary};
  reg[1][0x33] = Entry{fpatan, Form::Ordinary};
  reg[1][0x39] = Entry{fyl2xp1, Form::Ordinary};
  reg[1][0x3B] = Entry{fsincos, Form::Ordinary};
  reg[1][0x3E] = Entry{fsin, Form::Ordinary};
  reg[1][0x3F] = Entry{fcos, Form::Ordinary};
}

}  // namespace x87
}  // namespace cpu
