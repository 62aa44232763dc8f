// Lazy arithmetic flags and condition codes.
#include "core.h"

namespace cpu {

namespace {
constexpr uint8_t parity_of(unsigned v) {
  unsigned ones = 0;
  for (unsigned i = 0; i < 8; ++i) ones += (v >> i) & 1;
  return (ones & 1) ? 0 : uint8_t(FlagPF);
}
struct ParityTable {
  uint8_t v[256];
  constexpr ParityTable() : v() {
    for (unsigned i = 0; i < 256; ++i) v[i] = parity_of(i);
  }
};
constexpr ParityTable parity{};
}  // namespace

const uint8_t parity_table[256] = {
#define P4(n) parity.v[n], parity.v[n + 1], parity.v[n + 2], parity.v[n + 3]
#define P16(n) P4(n), P4(n + 4), P4(n + 8), P4(n + 12)
#define P64(n) P16(n), P16(n + 16), P16(n + 32), P16(n + 48)
    P64(0), P64(64), P64(128), P64(192)
#undef P64
#undef P16
#undef P4
};

uint32_t arith_flags(const Cpu& c) {
  const unsigned n = c.lf_size;
  const uint32_t m = n == 1 ? 0xFFu : n == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  const uint32_t sb = n == 1 ? 0x80u : n == 2 ? 0x8000u : 0x80000000u;
  const uint32_t r = c.lf_res & m, a = c.lf_a & m, b = c.lf_b & m;
  uint32_t f = (r == 0 ? FlagZF : 0) | ((r & sb) ? FlagSF : 0) | parity_table[r & 0xFF];
  switch (c.lf_op) {
    case LfAdd:
    case LfAdc: {
      bool cf = r < a || (c.lf_op == LfAdc && c.lf_cin && r == a);
      f |= (cf ? FlagCF : 0) | ((a ^ b ^ r) & FlagAF) | (((a ^ r) & (b ^ r) & sb) ? FlagOF : 0);
      break;
    }
    case LfSub:
    case LfSbb: {
      bool cf = a < b || (c.lf_op == LfSbb && c.lf_cin && a == b);
      f |= (cf ? FlagCF : 0) | ((a ^ b ^ r) & FlagAF) | (((a ^ b) & (a ^ r) & sb) ? FlagOF : 0);
      break;
    }
    case LfInc:
      f |= (c.lf_cin ? FlagCF : 0) | ((r & 0xF) == 0 ? FlagAF : 0) | (r == sb ? FlagOF : 0);
      break;
    case LfDec:
      f |= (c.lf_cin ? FlagCF : 0) | ((r & 0xF) == 0xF ? FlagAF : 0) | (r == sb - 1 ? FlagOF : 0);
      break;
    default:  // LfLogic: CF, OF and AF clear
      break;
  }
  return f;
}

bool condition(const Cpu& c, unsigned cc) {
  bool r;
  if (c.lf_op != LfNone && ((cc >> 1) == 2 || (cc >> 1) == 4)) {
    // ZF and SF come straight from the last result.
    const unsigned sh = 32 - 8 * c.lf_size;
    const uint32_t res = c.lf_res << sh;
    r = (cc >> 1) == 2 ? res == 0 : (res & 0x80000000u) != 0;
    return (cc & 1) ? !r : r;
  }
  if (c.lf_op == LfSub) {
    // CMP/SUB followed by B, Z, BE, L, LE: straight from the operands.
    const unsigned sh = 32 - 8 * c.lf_size;
    const uint32_t a = c.lf_a << sh >> sh, b = c.lf_b << sh >> sh;
    const int32_t sa = int32_t(c.lf_a << sh) >> sh, sbv = int32_t(c.lf_b << sh) >> sh;
    switch (cc >> 1) {
      case 1: r = a < b; return (cc & 1) ? !r : r;
      case 2: r = a == b; return (cc & 1) ? !r : r;
      case 3: r = a <= b; return (cc & 1) ? !r : r;
      case 6: r = sa < sbv; return (cc & 1) ? !r : r;
      case 7: r = sa <= sbv; return (cc & 1) ? !r : r;
      default: break;
    }
  }
  const uint32_t f = get_flags(c);
  switch (cc >> 1) {
    case 0: r = f & FlagOF; break;
    case 1: r = f & FlagCF; break;
    case 2: r = f & FlagZF; break;
    case 3: r = f & (FlagCF | FlagZF); break;
    case 4: r = f & FlagSF; break;
    case 5: r = f & FlagPF; break;
    case 6: r = bool(f & FlagSF) != bool(f & FlagOF); break;
    default: r = (f & FlagZF) || bool(f & FlagSF) != bool(f & FlagOF); break;
  }
  return (cc & 1) ? !r : r;
}

}  // namespace cpu
