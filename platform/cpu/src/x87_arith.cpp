// x87 arithmetic and comparisons in every operand form: register, real
// and integer memory operands, the popping forms; FCHS, FABS, FSQRT,
// FSCALE, FXTRACT, FPREM, FPREM1, FRNDINT, FTST, FXAM.
#include "x87.h"

namespace cpu {
namespace x87 {

namespace {

// dst_i = dst_i op src (src a register or a converted memory operand), then pops.
void binary(Cpu& c, unsigned op, unsigned dst_i, const Fp80& src, bool src_empty, Ctx& k, unsigned pops) {
  if (empty(c, dst_i) || src_empty) {
    // An unmasked stack fault leaves the registers and the top untouched and skips the pops. A
    // masked one stores the indefinite value and still pops. Flags already gathered in k are not
    // committed on this path.
    if (!stack_fault(c, false)) return;
    set_st(c, dst_i, Indefinite);
  } else {
    // src may refer to a live register, even ST(0) about to be popped, so the result is taken
    // whole before anything is stored.
    const Fp80 r = apply(k, op, st(c, dst_i), src);
    // The flags are committed even when the operation aborts, but the destination keeps its value
    // and nothing is popped.
    if (k.abort()) {
      commit(c, k);
      return;
    }
    set_st(c, dst_i, r);
    commit(c, k);
  }
  while (pops--) pop(c);
}

// Compares ST(0) with b; pops as asked.
void compare_with(Cpu& c, const Fp80& b, bool b_empty, Ctx& k, bool quiet_nans, unsigned pops) {
  constexpr uint16_t Unordered = FpC3 | FpC2 | FpC0;
  if (empty(c, 0) || b_empty) {
    const bool masked = stack_fault(c, false);
    // An empty operand reads as unordered, and the codes are set even when the fault is unmasked;
    // only the pops depend on the mask.
    set_cc(c, Unordered, CcAll);
    if (!masked) return;
  } else {
    const uint16_t cc = compare(k, st(c, 0), b, quiet_nans);
    commit(c, k);
    // Must follow commit, which writes C1 itself. An abort holds back the pops, not the condition
    // codes.
    set_cc(c, cc, CcAll);
    if (k.abort()) return;
  }
  while (pops--) pop(c);
}

// Memory operand as a register value: kind by opcode (D8 m32, DA m32 int, DC m64, DE m16 int).
Fp80 memory_value(Cpu& c, const Insn& in, uint32_t off, Ctx& k) {
  switch (in.op & 7) {
    case 0: {
      uint32_t v;
      read_operand(c, in, off, &v, 4);
      return from_single(k, v);
    }
    case 2: {
      int32_t v;
      read_operand(c, in, off, &v, 4);
      // Takes no k: a 16- or 32-bit integer always fits the 64-bit significand exactly.
      return from_int(v);
    }
    case 4: {
      uint64_t v;
      read_operand(c, in, off, &v, 8);
      return from_double(k, v);
    }
    default: {
      int16_t v;
      read_operand(c, in, off, &v, 2);
      return from_int(v);
    }
  }
}

void arith_mem(Cpu& c, const Insn& in, uint32_t off) {
  Ctx k(c.s.x87.cw);
  // The operand is read before ST(0) is tested for empty, so a memory fault comes ahead of a stack
  // fault and leaves the x87 registers as they were.
  const Fp80 v = memory_value(c, in, off, k);
  if (in.reg == 2 || in.reg == 3) return compare_with(c, v, false, k, false, in.reg == 3);
  binary(c, in.reg, 0, v, false, k, 0);
}

// D8: ST(0) = ST(0) op ST(i).
void arith_st0(Cpu& c, const Insn& in) {
  Ctx k(c.s.x87.cw);
  if (in.reg == 2 || in.reg == 3) return compare_with(c, st(c, in.rm), empty(c, in.rm), k, false, in.reg == 3);
  binary(c, in.reg, 0, st(c, in.rm), empty(c, in.rm), k, 0);
}

// DC and DE: ST(i) = ST(i) op ST(0) (SUB/SUBR and DIV/DIVR swap their
// encodings), DE pops. Their reg 2 and 3 are compares (DE D9: FCOMPP).
void arith_sti(Cpu& c, const Insn& in) {
  Ctx k(c.s.x87.cw);
  const bool popping = (in.op & 7) == 6;
  // The last argument is 1 for DE and 0 for DC.
  if (in.reg == 2) return compare_with(c, st(c, in.rm), empty(c, in.rm), k, false, 1 - !popping);
  if (in.reg == 3) return compare_with(c, st(c, in.rm), empty(c, in.rm), k, false, popping ? 2 : 1);
  // Example: DE E9 has reg 5, which swaps to 4, so ST(1) becomes ST(1) - ST(0); the pop then makes
  // it the new ST(0).
  binary(c, swapped_op(in.reg), in.rm, st(c, 0), empty(c, 0), k, popping ? 1 : 0);
}

void fucom(Cpu& c, const Insn& in) {
  Ctx k(c.s.x87.cw);
  compare_with(c, st(c, in.rm), empty(c, in.rm), k, true, in.reg == 5 ? 1 : 0);
}
void fucompp(Cpu& c, const Insn&) {
  Ctx k(c.s.x87.cw);
  compare_with(c, st(c, 1), empty(c, 1), k, true, 2);
}

void ftst(Cpu& c, const Insn&) {
  Ctx k(c.s.x87.cw);
  compare_with(c, zero(false), false, k, false, 0);
}

// An empty ST(0) is a result to report here, not a stack fault.
void fxam(Cpu& c, const Insn&) { set_cc(c, examine(st(c, 0), empty(c, 0)), CcAll); }

// Only the sign bit changes and k stays clean, so a NaN passes through without raising IE.
Fp80 negate(Ctx&, const Fp80& a) { return Fp80{a.sig, uint16_t(a.se ^ 0x8000)}; }
Fp80 absolute(Ctx&, const Fp80& a) { return Fp80{a.sig, uint16_t(a.se & 0x7FFF)}; }

// ST(0) = f(ST(0), ST(1)).
template <Fp80 (*F)(Ctx&, const Fp80&, const Fp80&)>
void with_st1(Cpu& c, const Insn&) {
  Ctx k(c.s.x87.cw);
  if (empty(c, 0) || empty(c, 1)) {
    if (stack_fault(c, false)) set_st(c, 0, Indefinite);
    return;
  }
  const Fp80 r = F(k, st(c, 0), st(c, 1));
  commit(c, k);
  if (!k.abort()) set_st(c, 0, r);
}

template <bool Nearest>
void fprem(Cpu& c, const Insn&) {
  Ctx k(c.s.x87.cw);
  if (empty(c, 0) || empty(c, 1)) {
    if (stack_fault(c, false)) set_st(c, 0, Indefinite);
    return;
  }
  unsigned q;
  bool partial;
  const Fp80 r = remainder(k, st(c, 0), st(c, 1), Nearest, q, partial);
  commit(c, k);
  if (k.abort()) return;
  set_st(c, 0, r);
  // After a masked invalid operation there is no quotient to report: C2 is cleared so that a
  // reduction loop ends, and C0 and C3 keep their old values.
  if (k.flags & FpIE) {
    set_cc(c, 0, FpC2);
    return;
  }
  // The low three quotient bits go to C0, C3 and C1 in that order: q = 6 sets C0 and C3 and clears
  // C1.
  const uint16_t cc = uint16_t((partial ? FpC2 : 0) | ((q & 4) ? FpC0 : 0) | ((q & 2) ? FpC3 : 0) |
                               ((q & 1) ? FpC1 : 0));
  // A partial reduction writes C2 alone; the quotient bits put in cc are masked off.
  set_cc(c, cc, partial ? uint16_t(FpC2) : CcAll);
}

void fxtract(Cpu& c, const Insn&) {
  Ctx k(c.s.x87.cw);
  if (empty(c, 0)) {
    if (!stack_fault(c, false)) return;
    set_st(c, 0, Indefinite);
    push(c, Indefinite);
    return;
  }
  // The physical register that push would fill: with top 0 it is 7. It is tested before ST(0) is
  // overwritten, so an unmasked overflow loses nothing.
  if (!empty_phys(c, (top(c) + 7) & 7)) {
    if (!stack_fault(c, true)) return;
    set_st(c, 0, Indefinite);
    push(c, Indefinite);
    return;
  }
  Fp80 exponent, significand;
  extract(k, st(c, 0), exponent, significand);
  commit(c, k);
  if (k.abort()) return;
  // The exponent replaces the operand and the push moves it to ST(1), leaving the significand in
  // ST(0).
  set_st(c, 0, exponent);
  push(c, significand);
}

// Its entry is Ordinary, so run_reg still takes a pending exception and records the instruction
// pointer.
void fnop(Cpu&, const Insn&) {}

}  // namespace

void install_arith(MemEntry (&mem)[8][8], Entry (&reg)[8][64]) {
  for (unsigned op = 0; op < 8; op += 2)
    for (unsigned r = 0; r < 8; ++r) mem[op][r] = MemEntry{arith_mem, Form::Ordinary};
  for (unsigned i = 0; i < 64; ++i) {
    reg[0][i] = Entry{arith_st0, Form::Ordinary};
    reg[4][i] = Entry{arith_sti, Form::Ordinary};
    // Of the reg 3 row of DE only rm 1 is given a handler, at index 0x19 (3 * 8 + 1) below.
    if ((i >> 3) != 3) reg[6][i] = Entry{arith_sti, Form::Ordinary};
  }
  reg[6][0x19] = Entry{arith_sti, Form::Ordinary};  // FCOMPP
  for (unsigned i = 0; i < 8; ++i) {
    // Both rows share one handler, which pops when reg is 5, the 0x28 row.
    reg[5][0x20 + i] = Entry{fucom, Form::Ordinary};
    reg[5][0x28 + i] = Entry{fucom, Form::Ordinary};
  }
  reg[2][0x29] = Entry{fucompp, Form::Ordinary};
  reg[1][0x10] = Entry{fnop, Form::Ordinary};
  reg[1][0x20] = Entry{on_st0<negate>, Form::Ordinary};
  reg[1][0x21] = Entry{on_st0<absolute>, Form::Ordinary};
  reg[1][0x24] = Entry{ftst, Form::Ordinary};
  reg[1][0x25] = Entry{fxam, Form::Ordinary};
  reg[1][0x34] = Entry{fxtract, Form::Ordinary};
  reg[1][0x35] = Entry{fprem<true>, Form::Ordinary};
  reg[1][0x38] = Entry{fprem<false>, Form::Ordinary};
  reg[1][0x3A] = Entry{on_st0<sqrt>, Form::Ordinary};
  reg[1][0x3C] = Entry{on_st0<round_to_int>, Form::Ordinary};
  reg[1][0x3D] = Entry{with_st1<scale>, Form::Ordinary};
}

}  // namespace x87
}  // namespace cpu
