// Lazy arithmetic flags and condition codes.
#include "core.h"

namespace cpu {

namespace {
// PF is set for an even count of ones in the low 8 bits: 3 sets it, 1 does not.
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

// The macros spell out all 256 entries, giving a plain array filled from the constexpr table.
const uint8_t parity_table[256] = {
#define P4(n) parity.v[n], parity.v[n + 1], parity.v[n + 2], parity.v[n + 3]
#define P16(n) P4(n), P4(n + 4), P4(n + 8), P4(n + 12)
#define P64(n) P16(n), P16(n + 16), P16(n + 32), P16(n + 48)
    P64(0), P64(64), P64(128), P64(192)
#undef P64
#undef P16
#undef P4
};

// Rebuilds the flags from the operands and result saved by the last operation, cut to its size
// first so that stray upper bits can't affect comparisons.
uint32_t arith_flags(const Cpu& c) {
  const unsigned n = c.lf_size;
  const uint32_t m = n == 1 ? 0xFFu : n == 2 ? 0xFFFFu : 0xFFFFFFFFu;
  const uint32_t sb = n == 1 ? 0x80u : n == 2 ? 0x8000u : 0x80000000u;
  const uint32_t r = c.lf_res & m, a = c.lf_a & m, b = c.lf_b & m;
  uint32_t f = (r == 0 ? FlagZF : 0) | ((r & sb) ? FlagSF : 0) | parity_table[r & 0xFF];
  // If-chains rather than a switch: an indirect jump costs more here.
  const uint8_t op = c.lf_op;
  if (op == LfSub || op == LfSbb) {
    // Equal operands borrow only when a borrow came in: 5 - 5 - 1 as bytes gives 0xFF with CF.
    bool cf = a < b || (op == LfSbb && c.lf_cin && a == b);
    // Bit 4 of a ^ b ^ r is the borrow out of the low nibble. OF needs operands of different sign
    // and a result whose sign differs from a: 0x80 - 1 = 0x7F.
    f |= (cf ? FlagCF : 0) | ((a ^ b ^ r) & FlagAF) | (((a ^ b) & (a ^ r) & sb) ? FlagOF : 0);
  } else if (op == LfAdd || op == LfAdc) {
    // A sum below a has wrapped. With carry in it can land exactly on a: 1 + 0xFF + 1 = 1.
    bool cf = r < a || (op == LfAdc && c.lf_cin && r == a);
    f |= (cf ? FlagCF : 0) | ((a ^ b ^ r) & FlagAF) | (((a ^ r) & (b ^ r) & sb) ? FlagOF : 0);
  } else if (op == LfInc) {
    // INC and DEC preserve CF, so lf_cin holds the earlier one. OF marks the step from 0x7F to
    // 0x80, or back for DEC.
    f |= (c.lf_cin ? FlagCF : 0) | ((r & 0xF) == 0 ? FlagAF : 0) | (r == sb ? FlagOF : 0);
  } else if (op == LfDec) {
    f |= (c.lf_cin ? FlagCF : 0) | ((r & 0xF) == 0xF ? FlagAF : 0) | (r == sb - 1 ? FlagOF : 0);
  } else if (op == LfShift) {
    // For shifts lf_a and lf_b hold the finished CF and OF, not operands.
    f |= (c.lf_a ? FlagCF : 0) | (c.lf_b ? FlagOF : 0);
  }  // LfLogic: CF, OF and AF clear
  return f;
}

namespace {
// Condition cc of flags packed as OF SF ZF PF CF (bits 4-0): bit i of row cc.
struct ConditionTable {
  uint32_t row[16];
  constexpr ConditionTable() : row() {
    for (unsigned cc = 0; cc < 16; ++cc)
      for (unsigned i = 0; i < 32; ++i) {
        bool of = i & 16, sf = i & 8, zf = i & 4, pf = i & 2, cf = i & 1, r = false;
        switch (cc >> 1) {
          case 0: r = of; break;
          case 1: r = cf; break;
          case 2: r = zf; break;
          case 3: r = cf || zf; break;
          case 4: r = sf; break;
          case 5: r = pf; break;
          case 6: r = sf != of; break;
          default: r = zf || sf != of; break;
        }
        // An odd cc is the negation of the even one before it: 5 is "ZF clear".
        if (cc & 1) r = !r;
        if (r) row[cc] |= 1u << i;
      }
  }
};
constexpr ConditionTable conditions{};
}  // namespace

bool condition(const Cpu& c, unsigned cc) {
  const unsigned kind = cc >> 1;
  if (c.lf_op != LfNone && (kind == 2 || kind == 4)) {
    // ZF and SF come straight from the last result.
    const uint32_t res = c.lf_res << (32 - 8 * c.lf_size);
    // The shift left dropped bits above the operand size and put its sign in bit 31.
    bool r = kind == 2 ? res == 0 : (res & 0x80000000u) != 0;
    return (cc & 1) ? !r : r;
  }
  if (c.lf_op == LfSub && !c.lf_rot && (kind == 1 || kind == 3 || kind == 6 || kind == 7)) {
    // CMP/SUB followed by B, BE, L, LE: straight from the operands.
    const unsigned sh = 32 - 8 * c.lf_size;
    bool r;
    if (kind == 1 || kind == 3) {
      // Shifting up and back clears the upper bits; the signed case below copies the sign instead.
      // Byte 0xFF against 1 is thus 255 here and -1 there, so B fails and L holds.
      const uint32_t a = c.lf_a << sh >> sh, b = c.lf_b << sh >> sh;
      r = kind == 1 ? a < b : a <= b;
    } else {
      const int32_t a = int32_t(c.lf_a << sh) >> sh, b = int32_t(c.lf_b << sh) >> sh;
      r = kind == 6 ? a < b : a <= b;
    }
    return (cc & 1) ? !r : r;
  }
  const uint32_t f = get_flags(c);
  // Moves OF, SF, ZF, PF and CF from bits 11, 7, 6, 2 and 0 to bits 4-0: flags 0x41 (ZF and CF)
  // give column 5.
  const unsigned i = ((f >> 7) & 16) | ((f >> 4) & 8) | ((f >> 4) & 4) | ((f >> 1) & 2) | (f & 1);
  return (conditions.row[cc] >> i) & 1;
}

}  // namespace cpu
