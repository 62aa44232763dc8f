// The arithmetic and logic operations with their lazy flags, shared by the
// instruction rows and the threaded engine's handlers.
#pragma once

#include "core.h"

#pragma GCC visibility push(hidden)

namespace cpu {

template <class T> constexpr unsigned bits() { return sizeof(T) * 8; }
template <class T> constexpr T msb() { return T(T(1) << (bits<T>() - 1)); }

// Op is the ModRM reg field of the group: ADD OR ADC SBB AND SUB XOR CMP.
template <unsigned Op, class T>
inline T alu(Cpu& c, T a, T b) {
  constexpr unsigned N = sizeof(T);
  T r;
  if constexpr (Op == 0) { r = T(a + b); set_lazy(c, LfAdd, N, r, a, b); }
  else if constexpr (Op == 1) { r = T(a | b); set_lazy(c, LfLogic, N, r, 0, 0); }
  else if constexpr (Op == 2) {
    bool cf = get_cf(c);
    r = T(a + b + cf);
    set_lazy(c, LfAdc, N, r, a, b, cf);
  } else if constexpr (Op == 3) {
    bool cf = get_cf(c);
    r = T(a - b - cf);
    set_lazy(c, LfSbb, N, r, a, b, cf);
  } else if constexpr (Op == 4) { r = T(a & b); set_lazy(c, LfLogic, N, r, 0, 0); }
  else if constexpr (Op == 6) { r = T(a ^ b); set_lazy(c, LfLogic, N, r, 0, 0); }
  else { r = T(a - b); set_lazy(c, LfSub, N, r, a, b); }  // SUB, CMP
  return r;
}

template <class T>
inline T inc_dec(Cpu& c, T a, bool dec) {
  bool cf = get_cf(c);
  T r = dec ? T(a - 1) : T(a + 1);
  set_lazy(c, dec ? LfDec : LfInc, sizeof(T), r, a, 1, cf);
  return r;
}


// Shifts and rotates by count (masked to 5 bits; 0 changes nothing). Kind
// is the ModRM reg field: ROL ROR RCL RCR SHL SHR SHL SAR. Shifts leave
// lazy flags (CF and OF given, AF clear); rotates change only CF and OF.
template <unsigned Kind, class T>
inline T shift_as(Cpu& c, T v, unsigned count) {
  constexpr unsigned B = bits<T>();
  count &= 31;
  if (!count) return v;
  T r;
  bool cf;
  if constexpr (Kind < 4) {
    cf = get_cf(c);
    if constexpr (Kind == 0) {  // ROL
      const unsigned n = count % B;
      r = n ? T((v << n) | (v >> (B - n))) : v;
      cf = r & 1;
    } else if constexpr (Kind == 1) {  // ROR
      const unsigned n = count % B;
      r = n ? T((v >> n) | (v << (B - n))) : v;
      cf = r & msb<T>();
    } else {  // RCL, RCR through a (B+1)-bit value
      const unsigned n = B == 32 ? count : count % (B + 1);
      uint64_t x = (uint64_t(cf) << B) | v;
      const uint64_t m = (uint64_t(2) << B) - 1;
      for (unsigned i = 0; i < n; ++i)
        x = Kind == 2 ? ((x << 1) | (x >> B)) & m : (x >> 1) | ((x & 1) << B);
      r = T(x);
      cf = (x >> B) & 1;
    }
    // OF: for left rotates MSB xor CF, for right rotates the two top bits differ.
    constexpr bool left = Kind == 0 || Kind == 2;
    const bool of = left ? bool(r & msb<T>()) != cf : bool(r & msb<T>()) != bool(r & (msb<T>() >> 1));
    set_cf_of(c, cf, of);
    return r;
  } else {
    // pre is the value one step before the end.
    uint64_t pre;
    if constexpr (Kind == 5) {  // SHR
      pre = count > B ? 0 : uint64_t(v) >> (count - 1);
      r = T(pre >> 1);
      cf = pre & 1;
    } else if constexpr (Kind == 7) {  // SAR
      using S = std::make_signed_t<T>;
      const int64_t sv = S(v);
      const unsigned n = count > B ? B : count;
      pre = uint64_t(sv >> (n - 1));
      r = T(int64_t(pre) >> 1);
      cf = pre & 1;
    } else {  // SHL (6 is its alias)
      pre = count > B ? 0 : uint64_t(v) << (count - 1);
      r = T(pre << 1);
      cf = (pre >> (B - 1)) & 1;
    }
    const bool of = bool(T(pre) & msb<T>()) != bool(r & msb<T>());
    set_lazy(c, LfShift, sizeof(T), r, cf, of);
    return r;
  }
}

template <class T>
inline T shift(Cpu& c, unsigned kind, T v, unsigned count) {
  if (kind < 4) {
    if (kind == 0) return shift_as<0>(c, v, count);
    if (kind == 1) return shift_as<1>(c, v, count);
    if (kind == 2) return shift_as<2>(c, v, count);
    return shift_as<3>(c, v, count);
  }
  if (kind == 5) return shift_as<5>(c, v, count);
  if (kind == 7) return shift_as<7>(c, v, count);
  return shift_as<4>(c, v, count);
}

}  // namespace cpu

#pragma GCC visibility pop
