// Arithmetic, logic, shifts, multiply/divide, BCD and bit instructions.
//
// Undefined flags follow one rule: SF, ZF and PF come from the result where
// the instruction produces one, AF and (for shifts by more than one) OF are
// computed as for a one-step operation, and flags an instruction leaves
// undefined without producing a result (DIV, BSF/BSR, BT) stay unchanged.
#include "alu.h"
#include "exec.h"

namespace cpu {

namespace {

// Dispatch on the ModRM reg field by comparisons: an indirect jump costs
// more than a few predictable branches.
template <class T>
T alu_dyn(Cpu& c, unsigned op, T a, T b) {
  // The two range tests keep the chain short: op 5 costs three comparisons, and op 7 falls through
  // to alu<7> after four. op must be 0 to 7, because a larger value would also end up at alu<7>.
  if (op < 4) {
    if (op == 0) return alu<0>(c, a, b);
    if (op == 1) return alu<1>(c, a, b);
    if (op == 2) return alu<2>(c, a, b);
    return alu<3>(c, a, b);
  }
  if (op == 4) return alu<4>(c, a, b);
  if (op == 5) return alu<5>(c, a, b);
  if (op == 6) return alu<6>(c, a, b);
  return alu<7>(c, a, b);
}

// Op 7 is CMP: it needs only the flags, so it reads the operand and returns without going through
// modify_rm. The other operations are a single read-modify-write whose new value is what the
// lambda returns.
template <unsigned Op, class T>
void alu_rm_r(Cpu& c, const Insn& in) {
  T b = get_reg<T>(c, in.reg);
  if (Op == 7) { alu<7>(c, get_rm<T>(c, in), b); return; }
  modify_rm<T>(c, in, [&](T a) { return alu<Op>(c, a, b); });
}

// The r/m operand is read before alu runs, so a fault on that read leaves both the flags and the
// register as they were. CMP drops the result.
template <unsigned Op, class T>
void alu_r_rm(Cpu& c, const Insn& in) {
  T r = alu<Op>(c, get_reg<T>(c, in.reg), get_rm<T>(c, in));
  if (Op != 7) set_reg<T>(c, in.reg, r);
}

template <unsigned Op, class T>
void alu_acc_imm(Cpu& c, const Insn& in) {
  T r = alu<Op>(c, get_reg<T>(c, EAX), T(in.imm));
  if (Op != 7) set_reg<T>(c, EAX, r);
}

template <class T, bool SignExt8>
void alu_rm_imm(Cpu& c, const Insn& in) {
  // With SignExt8 the immediate byte is widened by its sign, so 0xFF becomes 0xFFFF for a 16-bit
  // operand and adding it subtracts 1. Without it the immediate is just cut to the operand size.
  T b = SignExt8 ? T(int8_t(in.imm)) : T(in.imm);
  if (in.reg == 7) { alu<7>(c, get_rm<T>(c, in), b); return; }
  modify_rm<T>(c, in, [&](T a) { return alu_dyn<T>(c, in.reg, a, b); });
}

template <class T>
void test_rm_r(Cpu& c, const Insn& in) { alu<4>(c, get_rm<T>(c, in), get_reg<T>(c, in.reg)); }
template <class T>
void test_acc_imm(Cpu& c, const Insn& in) { alu<4>(c, get_reg<T>(c, EAX), T(in.imm)); }

// The register number is the low three bits of the opcode, so one handler serves the eight rows
// 0x40 to 0x47.
template <class T>
void inc_reg(Cpu& c, const Insn& in) { set_reg<T>(c, in.op & 7, inc_dec<T>(c, get_reg<T>(c, in.op & 7), false)); }
template <class T>
void dec_reg(Cpu& c, const Insn& in) { set_reg<T>(c, in.op & 7, inc_dec<T>(c, get_reg<T>(c, in.op & 7), true)); }

// ---- multiply / divide ----
template <class T>
void mul_flags(Cpu& c, T low, bool wide) {
  // CF and OF go up together, and only when the upper half of the product carries information the
  // low half lacks. SF, ZF and PF describe the low half alone.
  put_flags(c, szp<sizeof(T)>(low) | (wide ? FlagCF | FlagOF : 0), ArithFlags);
}

// Multiplies the accumulator by src at double width. The byte form leaves its whole 16-bit product
// in AX, while the wider forms split it, low half in EAX and high half in EDX.
template <class T>
void mul_acc(Cpu& c, T src, bool is_signed) {
  using W = uint64_t;
  constexpr unsigned B = bits<T>();
  T a = get_reg<T>(c, EAX);
  W p;
  bool wide;
  if (is_signed) {
    using S = std::make_signed_t<T>;
    int64_t sp = int64_t(S(a)) * int64_t(S(src));
    p = W(sp);
    // The signed product is wide when cutting it to T and sign-extending it back changes the
    // value. For bytes, -2 * 3 = -6 survives as 0xFA, but 16 * 8 = 128 comes back as -128, so CF
    // and OF are set.
    wide = sp != int64_t(S(T(sp)));
  } else {
    p = W(a) * W(src);
    // Unsigned products are wide as soon as the upper half is nonzero: 16 * 16 = 256 in bytes
    // leaves 1 after the shift by 8.
    wide = (p >> B) != 0;
  }
  if (B == 8) set_reg16(c, EAX, uint32_t(p));
  else { set_reg<T>(c, EAX, T(p)); set_reg<T>(c, EDX, T(p >> B)); }
  mul_flags<T>(c, T(p), wide);
}

template <class T>
void div_acc(Cpu& c, T src, bool is_signed) {
  constexpr unsigned B = bits<T>();
  // The divisions below use src directly, so this check has to come first, and it relies on
  // raise_noerr not returning.
  if (src == 0) raise_noerr(c, VecDE);
  // The dividend is twice the operand size: AX for bytes, otherwise EDX:EAX joined with EDX as the
  // upper half.
  uint64_t n = B == 8 ? uint64_t(uint16_t(c.s.r[EAX]))
                      : (uint64_t(get_reg<T>(c, EDX)) << B) | get_reg<T>(c, EAX);
  T q, r;
  if (is_signed) {
    using S = std::make_signed_t<T>;
    // Moves the dividend's sign bit up to bit 63 and back to sign-extend it. For bytes the shift
    // is 48, so AX = 0xFFF9 becomes -7. For 32-bit operands n already fills all 64 bits.
    int64_t sn = B == 32 ? int64_t(n) : (int64_t(n << (64 - 2 * B)) >> (64 - 2 * B));
    int64_t d = S(src);
    int64_t sq = sn / d, sr = sn % d;
    if (sq > int64_t(std::numeric_limits<S>::max()) || sq < int64_t(std::numeric_limits<S>::min()))
      raise_noerr(c, VecDE);
    q = T(sq);
    r = T(sr);
  } else {
    uint64_t uq = n / src;
    // The quotient must fit the operand size. AX = 0x0200 divided by 2 gives 256, which leaves 1
    // after the shift by 8 and raises #DE while EAX and EDX still hold the dividend.
    if (uq >> B) raise_noerr(c, VecDE);
    q = T(uq);
    r = T(n % src);
  }
  // The byte form packs both results into AX, quotient in AL and remainder in AH. The wider forms
  // use EAX and EDX.
  if (B == 8) set_reg16(c, EAX, uint32_t(q) | (uint32_t(r) << 8));
  else { set_reg<T>(c, EAX, q); set_reg<T>(c, EDX, r); }
}

// Opcodes F6 and F7, chosen by the ModRM reg field: 0 and 1 are TEST with an immediate, 2 is NOT,
// 3 is NEG, 4 and 5 are MUL and IMUL, 6 and 7 are DIV and IDIV. NOT is the one that leaves the
// flags alone.
template <class T>
void group3(Cpu& c, const Insn& in) {
  const unsigned r = in.reg;
  if (r < 2) {
    alu<4>(c, get_rm<T>(c, in), T(in.imm));
  } else if (r == 2) {
    modify_rm<T>(c, in, [](T a) { return T(~a); });
  } else if (r == 3) {
    modify_rm<T>(c, in, [&](T a) {
      T v = T(0 - a);
      // NEG is recorded as the subtraction 0 - a, so the flags are worked out later just as for
      // SUB: a = 1 in bytes gives 0xFF with a borrow, and a = 0 gives no borrow.
      set_lazy(c, LfSub, sizeof(T), v, 0, a);
      return v;
    });
  } else if (r < 6) {
    mul_acc<T>(c, get_rm<T>(c, in), r == 5);
  } else {
    div_acc<T>(c, get_rm<T>(c, in), r == 7);
  }
}

// Shared by the IMUL forms that keep only the low half. CF and OF tell that the high half was
// lost: 300 * 300 = 90000 in 16 bits stores 24464 and sets both.
template <class T>
T imul2(Cpu& c, T a, T b) {
  using S = std::make_signed_t<T>;
  int64_t p = int64_t(S(a)) * int64_t(S(b));
  mul_flags<T>(c, T(p), p != int64_t(S(T(p))));
  return T(p);
}
template <class T>
void imul_r_rm(Cpu& c, const Insn& in) { set_reg<T>(c, in.reg, imul2<T>(c, get_reg<T>(c, in.reg), get_rm<T>(c, in))); }
template <class T>
void imul_r_rm_iz(Cpu& c, const Insn& in) { set_reg<T>(c, in.reg, imul2<T>(c, get_rm<T>(c, in), T(in.imm))); }
template <class T>
void imul_r_rm_ib(Cpu& c, const Insn& in) { set_reg<T>(c, in.reg, imul2<T>(c, get_rm<T>(c, in), T(int8_t(in.imm)))); }

// ---- shifts and rotates ----
// A count of 0 changes nothing, but the operand is still accessed for
// reading and writing: the write is checked and the page becomes dirty.
template <class T>
void keep_rm(Cpu& c, const Insn& in) {
  modify_rm<T>(c, in, [](T v) { return v; });
}

template <class T, int Count>  // Count: 1, -1 = CL, 0 = imm8
void shift_group(Cpu& c, const Insn& in) {
  unsigned n = Count == 1 ? 1 : Count == -1 ? reg8(c, ECX) : in.imm;
  // Only the low five bits of the count matter here, so a count of 32 is treated like 0 and leaves
  // the flags untouched. Any other count is handed to shift unmasked.
  if ((n & 31) == 0) { keep_rm<T>(c, in); return; }
  modify_rm<T>(c, in, [&](T v) { return shift<T>(c, in.reg, v, n); });
}

// Double shift: the bits that enter the destination come from the register in.reg, which is itself
// unchanged. Both operands are laid side by side in one 64-bit value, so a single shift yields the
// result and the carry.
template <class T, bool Left, bool ByCl>
void shld_shrd(Cpu& c, const Insn& in) {
  constexpr unsigned B = bits<T>();
  unsigned n = (ByCl ? reg8(c, ECX) : in.imm) & 31;
  if (!n) { keep_rm<T>(c, in); return; }
  T src = get_reg<T>(c, in.reg);
  modify_rm<T>(c, in, [&](T d) {
    uint64_t wide;
    T r;
    bool cf;
    if (Left) {
      wide = (uint64_t(d) << B) | src;
      if (B == 16) wide = (wide << 16) | d;  // 16-bit counts above 16 rotate in d again
      // The destination sits in the top B bits of the pattern, and shifting by 32 brings it down
      // for either size. With 16 bits, d = 0x8000, src = 0xFFFF and n = 1, wide is 0x8000FFFF8000,
      // r becomes 0x0001 and cf is the old top bit, 1.
      r = T((wide << n) >> 32);
      cf = (wide >> ((B == 16 ? 48 : 64) - n)) & 1;
    } else {
      wide = (uint64_t(src) << B) | d;
      if (B == 16) wide |= uint64_t(d) << 32;
      // Shifting by one less than the count leaves the last bit pushed out in bit 0, where CF is
      // taken, and one more step gives the result. This needs n to be at least 1, which the early
      // return ensures.
      uint64_t pre = wide >> (n - 1);
      cf = pre & 1;
      r = T(pre >> 1);
    }
    // OF reports that the sign bit of the destination changed.
    bool of = bool((r ^ d) & msb<T>());
    put_flags(c, szp<sizeof(T)>(r) | (cf ? FlagCF : 0) | (of ? FlagOF : 0), ArithFlags);
    return r;
  });
}

// ---- BCD ----
void daa_das(Cpu& c, bool sub) {
  // Adjusts AL after a packed decimal add or subtract. For example 0x79 + 0x35 leaves 0xAE: the
  // low digit exceeds 9, so 6 is added to give 0xB4, then 0x60 is added because 0xAE is above
  // 0x99, leaving 0x14 with CF set, that is 114.
  uint32_t f = get_flags(c);
  uint8_t al = reg8(c, EAX), old = al;
  bool cf = f & FlagCF, af = false;
  if ((al & 0xF) > 9 || (f & FlagAF)) {
    // Carry out of the low-digit step counts on its own. In DAS with AL = 0x03, AF set and CF
    // clear, AL wraps to 0xFD and CF is set although the second step does not run.
    bool carry = sub ? al < 6 : al > 0xF9;
    al = uint8_t(sub ? al - 6 : al + 6);
    cf = cf || carry;
    af = true;
  }
  // The high-digit test uses AL and CF as they were on entry, not the values the first step may
  // have changed.
  if (old > 0x99 || (f & FlagCF)) {
    al = uint8_t(sub ? al - 0x60 : al + 0x60);
    cf = true;
  }
  reg8(c, EAX) = al;
  put_flags(c, szp<1>(al) | (cf ? FlagCF : 0) | (af ? FlagAF : 0), ArithFlags);
}
void op_daa(Cpu& c, const Insn&) { daa_das(c, false); }
void op_das(Cpu& c, const Insn&) { daa_das(c, true); }

void aaa_aas(Cpu& c, bool sub) {
  uint32_t f = get_flags(c);
  uint16_t ax = uint16_t(c.s.r[EAX]);
  bool adj = (ax & 0xF) > 9 || (f & FlagAF);
  // One 16-bit step adjusts both bytes, 6 in AL and 1 in AH, and a carry out of AL also moves into
  // AH. AX = 0x000B becomes 0x0111, and the mask then clears AL's upper digit to give 0x0101.
  if (adj) ax = sub ? uint16_t(ax - 0x106) : uint16_t(ax + 0x106);
  ax &= 0xFF0F;
  set_reg16(c, EAX, ax);
  put_flags(c, szp<1>(ax & 0xFF) | (adj ? FlagAF | FlagCF : 0), ArithFlags);
}
void op_aaa(Cpu& c, const Insn&) { aaa_aas(c, false); }
void op_aas(Cpu& c, const Insn&) { aaa_aas(c, true); }

void op_aam(Cpu& c, const Insn& in) {
  uint8_t base = uint8_t(in.imm);
  // The divisor comes from the instruction itself, so an immediate of 0 raises #DE here, before AH
  // or AL is written.
  if (!base) raise_noerr(c, VecDE);
  uint8_t al = reg8(c, EAX);
  // Byte register 4 is AH. AL = 63 with base 10 gives AH = 6 and AL = 3.
  reg8(c, EAX + 4) = al / base;
  reg8(c, EAX) = al % base;
  put_flags(c, szp<1>(al % base), ArithFlags);
}
void op_aad(Cpu& c, const Insn& in) {
  // The reverse of AAM: AH = 6, AL = 3 and an immediate of 10 give 63. The sum is kept modulo 256,
  // and writing it as a 16-bit value clears AH.
  uint8_t al = uint8_t(reg8(c, EAX) + reg8(c, EAX + 4) * uint8_t(in.imm));
  set_reg16(c, EAX, al);
  put_flags(c, szp<1>(al), ArithFlags);
}
void op_salc(Cpu& c, const Insn&) { reg8(c, EAX) = get_cf(c) ? 0xFF : 0; }

// ---- bit tests, scans ----
template <class T>
void bit_op(Cpu& c, const Insn& in, unsigned kind, uint32_t offset, bool reg_offset) {
  constexpr unsigned B = bits<T>();
  if (in.mod == 3 || !reg_offset) {
    unsigned bit = offset & (B - 1);
    auto f = [&](T v) {
      bool cf = (v >> bit) & 1;
      put_flags(c, cf ? FlagCF : 0, FlagCF);
      T m = T(T(1) << bit);
      return kind == 1 ? T(v | m) : kind == 2 ? T(v & ~m) : T(v ^ m);
    };
    if (kind == 0) f(get_rm<T>(c, in));
    else modify_rm<T>(c, in, f);
    return;
  }
  // Register offset into memory: signed, reaching beyond the operand.
  int32_t so = B == 16 ? int32_t(int16_t(offset)) : int32_t(offset);
  // The arithmetic shift turns the bit offset into a signed operand index. A 16-bit offset of
  // 0xFFFF is -1, which selects the word 2 bytes below the address and bit 15 in it. A 32-bit
  // offset of 35 selects the dword 4 bytes above and bit 3.
  uint32_t off = ea(c, in) + uint32_t((so >> (B == 16 ? 4 : 5)) * int32_t(sizeof(T)));
  if (!in.a32) off &= 0xFFFF;
  unsigned bit = uint32_t(so) & (B - 1);
  T v = rd<T>(c, in.seg, off);
  bool cf = (v >> bit) & 1;
  if (kind != 0) {
    T m = T(T(1) << bit);
    wr<T>(c, in.seg, off, kind == 1 ? T(v | m) : kind == 2 ? T(v & ~m) : T(v ^ m));
  }
  // CF is written last, so a fault in the read or write above leaves it unchanged.
  put_flags(c, cf ? FlagCF : 0, FlagCF);
}
template <class T, unsigned Kind>
void bt_rm_r(Cpu& c, const Insn& in) { bit_op<T>(c, in, Kind, get_reg<T>(c, in.reg), true); }
template <class T>
void bt_group(Cpu& c, const Insn& in) {
  // Only reg 4 to 7 name bit operations, and subtracting 4 gives the kind that bit_op expects.
  if (in.reg < 4) raise_ud(c);
  bit_op<T>(c, in, in.reg - 4, in.imm, false);
}

template <class T, bool Reverse>
void bit_scan(Cpu& c, const Insn& in) {
  T v = get_rm<T>(c, in);
  // A source of zero has no bit to find: ZF is set and the destination register keeps its old
  // value.
  if (!v) { put_flags(c, FlagZF, FlagZF); return; }
  // The value is zero-extended to 32 bits, so the same formula serves 16-bit operands: 0x0010 has
  // 27 leading zeros and 31 - 27 = 4.
  unsigned i = Reverse ? 31 - __builtin_clz(uint32_t(v)) : __builtin_ctz(uint32_t(v));
  set_reg<T>(c, in.reg, T(i));
  put_flags(c, 0, FlagZF);
}

// ---- 486 additions ----
template <class T>
void cmpxchg(Cpu& c, const Insn& in) {
  T d = get_rm<T>(c, in);
  T a = get_reg<T>(c, EAX);
  // The write is probed before anything changes, so a fault leaves the accumulator and flags
  // intact even when the comparison would fail.
  if (in.mod != 3) probe_write(c, in.seg, ea(c, in), sizeof(T));
  if (a == d) {
    set_rm<T>(c, in, get_reg<T>(c, in.reg));
  } else {
    // A failed comparison still writes memory, putting back the value just read, and loads that
    // value into the accumulator.
    set_rm<T>(c, in, d);
    set_reg<T>(c, EAX, d);
  }
  // The flags are those of CMP accumulator, destination. The copy in a is needed because the
  // accumulator may have been replaced above.
  alu<7>(c, a, d);
}

template <class T>
void xadd(Cpu& c, const Insn& in) {
  T s = get_reg<T>(c, in.reg);
  T d = get_rm<T>(c, in);
  if (in.mod != 3) probe_write(c, in.seg, ea(c, in), sizeof(T));
  T r = alu<0>(c, d, s);
  // The order matters when both operands are the same register: the sum is written last and wins,
  // so XADD of a register holding 5 with itself leaves 10.
  set_reg<T>(c, in.reg, d);
  set_rm<T>(c, in, r);
}

void cmpxchg8b(Cpu& c, const Insn& in) {
  if (in.mod == 3 || in.reg != 1) raise_ud(c);
  uint32_t off = ea(c, in);
  uint32_t lo = rd<uint32_t>(c, in.seg, off), hi = rd<uint32_t>(c, in.seg, off + 4);
  // The eight bytes go out as two separate writes. Probing the whole range first keeps a fault on
  // the second half from leaving the first half already stored.
  probe_write(c, in.seg, off, 8);
  // Compares EDX:EAX with memory. On a match ECX:EBX is stored, otherwise the old value is written
  // back and loaded into EDX:EAX. ZF is the only flag that changes.
  bool eq = lo == c.s.r[EAX] && hi == c.s.r[EDX];
  if (eq) {
    wr<uint32_t>(c, in.seg, off, c.s.r[EBX]);
    wr<uint32_t>(c, in.seg, off + 4, c.s.r[ECX]);
  } else {
    wr<uint32_t>(c, in.seg, off, lo);
    wr<uint32_t>(c, in.seg, off + 4, hi);
    c.s.r[EAX] = lo;
    c.s.r[EDX] = hi;
  }
  put_flags(c, eq ? FlagZF : 0, FlagZF);
}

template <class T>
void bswap(Cpu& c, const Insn& in) {
  unsigned r = in.op & 7;
  if (sizeof(T) == 4) c.s.r[r] = __builtin_bswap32(c.s.r[r]);
  else set_reg16(c, r, 0);  // 16-bit form: the 486 clears the register
}

template <class T>
void setcc(Cpu& c, const Insn& in) { set_rm<uint8_t>(c, in, condition(c, in.op & 15) ? 1 : 0); }

// Each operation owns six opcodes from Op * 8, so ADD starts at 0x00 and CMP at 0x38. The
// remaining two of each eight belong to other instructions, such as DAA at 0x27.
template <unsigned Op>
void install_alu_row(OpRow* t) {
  const unsigned b = Op * 8;
  const uint16_t lock = Op == 7 ? 0 : OpLock;  // CMP writes nothing: LOCK CMP is #UD
  set_row(t, b + 0, alu_rm_r<Op, uint8_t>, alu_rm_r<Op, uint8_t>, OpModrm | lock);
  set_row(t, b + 1, alu_rm_r<Op, uint16_t>, alu_rm_r<Op, uint32_t>, OpModrm | lock);
  set_row(t, b + 2, alu_r_rm<Op, uint8_t>, alu_r_rm<Op, uint8_t>, OpModrm);
  set_row(t, b + 3, alu_r_rm<Op, uint16_t>, alu_r_rm<Op, uint32_t>, OpModrm);
  set_row(t, b + 4, alu_acc_imm<Op, uint8_t>, alu_acc_imm<Op, uint8_t>, OpIb);
  set_row(t, b + 5, alu_acc_imm<Op, uint16_t>, alu_acc_imm<Op, uint32_t>, OpIz);
}

}  // namespace

// Rows from 0x100 up are the two-byte opcodes, so 0x1AF is 0F AF. The highest row written here is
// 0x1CF, so t must have at least 0x1D0 entries. Byte instructions pass the same handler for both
// operand sizes.
void install_alu(OpRow* t) {
  install_alu_row<0>(t);
  install_alu_row<1>(t);
  install_alu_row<2>(t);
  install_alu_row<3>(t);
  install_alu_row<4>(t);
  install_alu_row<5>(t);
  install_alu_row<6>(t);
  install_alu_row<7>(t);
  for (unsigned i = 0; i < 8; ++i) {
    set_row(t, 0x40 + i, inc_reg<uint16_t>, inc_reg<uint32_t>, 0);
    set_row(t, 0x48 + i, dec_reg<uint16_t>, dec_reg<uint32_t>, 0);
  }
  set_row(t, 0x27, op_daa, op_daa, 0);
  set_row(t, 0x2F, op_das, op_das, 0);
  set_row(t, 0x37, op_aaa, op_aaa, 0);
  set_row(t, 0x3F, op_aas, op_aas, 0);
  set_row(t, 0x69, imul_r_rm_iz<uint16_t>, imul_r_rm_iz<uint32_t>, OpModrm | OpIz);
  set_row(t, 0x6B, imul_r_rm_ib<uint16_t>, imul_r_rm_ib<uint32_t>, OpModrm | OpIb);
  set_row(t, 0x80, alu_rm_imm<uint8_t, false>, alu_rm_imm<uint8_t, false>, OpModrm | OpIb | OpLock);
  set_row(t, 0x81, alu_rm_imm<uint16_t, false>, alu_rm_imm<uint32_t, false>, OpModrm | OpIz | OpLock);
  set_row(t, 0x82, alu_rm_imm<uint8_t, false>, alu_rm_imm<uint8_t, false>, OpModrm | OpIb | OpLock);
  set_row(t, 0x83, alu_rm_imm<uint16_t, true>, alu_rm_imm<uint32_t, true>, OpModrm | OpIb | OpLock);
  set_row(t, 0x84, test_rm_r<uint8_t>, test_rm_r<uint8_t>, OpModrm);
  set_row(t, 0x85, test_rm_r<uint16_t>, test_rm_r<uint32_t>, OpModrm);
  set_row(t, 0xA8, test_acc_imm<uint8_t>, test_acc_imm<uint8_t>, OpIb);
  set_row(t, 0xA9, test_acc_imm<uint16_t>, test_acc_imm<uint32_t>, OpIz);
  set_row(t, 0xC0, shift_group<uint8_t, 0>, shift_group<uint8_t, 0>, OpModrm | OpIb);
  set_row(t, 0xC1, shift_group<uint16_t, 0>, shift_group<uint32_t, 0>, OpModrm | OpIb);
  set_row(t, 0xD0, shift_group<uint8_t, 1>, shift_group<uint8_t, 1>, OpModrm);
  set_row(t, 0xD1, shift_group<uint16_t, 1>, shift_group<uint32_t, 1>, OpModrm);
  set_row(t, 0xD2, shift_group<uint8_t, -1>, shift_group<uint8_t, -1>, OpModrm);
  set_row(t, 0xD3, shift_group<uint16_t, -1>, shift_group<uint32_t, -1>, OpModrm);
  set_row(t, 0xD4, op_aam, op_aam, OpIb);
  set_row(t, 0xD5, op_aad, op_aad, OpIb);
  set_row(t, 0xD6, op_salc, op_salc, 0);
  // group3 uses the immediate only for TEST, reg 0 and 1. The other operations in the group have
  // none, which is why these rows carry OpGrp3 beside the immediate flag.
  set_row(t, 0xF6, group3<uint8_t>, group3<uint8_t>, OpModrm | OpGrp3 | OpIb | OpLock);
  set_row(t, 0xF7, group3<uint16_t>, group3<uint32_t>, OpModrm | OpGrp3 | OpIz | OpLock);
  for (unsigned i = 0; i < 16; ++i) set_row(t, 0x190 + i, setcc<uint8_t>, setcc<uint8_t>, OpModrm);
  set_row(t, 0x1A3, bt_rm_r<uint16_t, 0>, bt_rm_r<uint32_t, 0>, OpModrm);
  set_row(t, 0x1AB, bt_rm_r<uint16_t, 1>, bt_rm_r<uint32_t, 1>, OpModrm | OpLock);
  set_row(t, 0x1B3, bt_rm_r<uint16_t, 2>, bt_rm_r<uint32_t, 2>, OpModrm | OpLock);
  set_row(t, 0x1BB, bt_rm_r<uint16_t, 3>, bt_rm_r<uint32_t, 3>, OpModrm | OpLock);
  set_row(t, 0x1BA, bt_group<uint16_t>, bt_group<uint32_t>, OpModrm | OpIb | OpLock);
  set_row(t, 0x1A4, shld_shrd<uint16_t, true, false>, shld_shrd<uint32_t, true, false>, OpModrm | OpIb);
  set_row(t, 0x1A5, shld_shrd<uint16_t, true, true>, shld_shrd<uint32_t, true, true>, OpModrm);
  set_row(t, 0x1AC, shld_shrd<uint16_t, false, false>, shld_shrd<uint32_t, false, false>, OpModrm | OpIb);
  set_row(t, 0x1AD, shld_shrd<uint16_t, false, true>, shld_shrd<uint32_t, false, true>, OpModrm);
  set_row(t, 0x1AF, imul_r_rm<uint16_t>, imul_r_rm<uint32_t>, OpModrm);
  set_row(t, 0x1B0, cmpxchg<uint8_t>, cmpxchg<uint8_t>, OpModrm | OpLock);
  set_row(t, 0x1B1, cmpxchg<uint16_t>, cmpxchg<uint32_t>, OpModrm | OpLock);
  set_row(t, 0x1BC, bit_scan<uint16_t, false>, bit_scan<uint32_t, false>, OpModrm);
  set_row(t, 0x1BD, bit_scan<uint16_t, true>, bit_scan<uint32_t, true>, OpModrm);
  set_row(t, 0x1C0, xadd<uint8_t>, xadd<uint8_t>, OpModrm | OpLock);
  set_row(t, 0x1C1, xadd<uint16_t>, xadd<uint32_t>, OpModrm | OpLock);
  set_row(t, 0x1C7, cmpxchg8b, cmpxchg8b, OpModrm | OpLock);
  for (unsigned i = 0; i < 8; ++i) set_row(t, 0x1C8 + i, bswap<uint16_t>, bswap<uint32_t>, 0);
}

// FE: INC/DEC r/m8. FF /0 and /1 are the word forms (the rest is control).
template <class T>
void inc_dec_rm(Cpu& c, const Insn& in) {
  // Only reg 1 selects DEC, and any other value would increment. The callers group4 and group5
  // therefore pass only 0 and 1.
  modify_rm<T>(c, in, [&](T a) { return inc_dec<T>(c, a, in.reg == 1); });
}
// The template body is visible only in this source file while group4 and group5 call it from
// another, so the three sizes must be instantiated here or linking fails.
template void inc_dec_rm<uint8_t>(Cpu&, const Insn&);
template void inc_dec_rm<uint16_t>(Cpu&, const Insn&);
template void inc_dec_rm<uint32_t>(Cpu&, const Insn&);

}  // namespace cpu
