// x87 loads and stores: single, double and extended reals, 16/32/64-bit
// integers, packed BCD; FLD/FST/FSTP/FXCH of ST(i), FFREE, FFREEP,
// FINCSTP, FDECSTP and the constants.
#include "x87.h"

namespace cpu {
namespace x87 {

namespace {

// FLD m32/m64/m80, FILD m16/m32/m64, FBLD: memory read first, then the push.
template <unsigned Size, unsigned Kind>
void load(Cpu& c, const Insn& in, uint32_t off) {
  uint8_t b[10];
  read_operand(c, in, off, b, Size);
  if (!empty_phys(c, (top(c) + 7) & 7)) {
    if (stack_fault(c, true)) push(c, Indefinite);
    return;
  }
  Ctx k(c.s.x87.cw);
  Fp80 v;
  if (Kind == 0) {  // real
    if (Size == 4) {
      uint32_t w;
      std::memcpy(&w, b, 4);
      v = from_single(k, w);
    } else if (Size == 8) {
      uint64_t w;
      std::memcpy(&w, b, 8);
      v = from_double(k, w);
    } else {
      v = get80(b);
    }
    if (Size != 10 && classify(v) == x87::Kind::SNaN) {
      k.flags |= FpIE;
      v = quiet(v);
    }
  } else if (Kind == 1) {  // integer
    int64_t w = 0;
    if (Size == 2) w = int16_t(b[0] | b[1] << 8);
    else if (Size == 4) { int32_t t; std::memcpy(&t, b, 4); w = t; }
    else std::memcpy(&w, b, 8);
    v = from_int(w);
  } else {
    v = from_bcd(b);
  }
  commit(c, k);
  if (!(k.raised() & ~k.cw & FpIE)) push(c, v);  // a denormal is loaded even with DE unmasked
}

// FST/FSTP m32/m64/m80, FIST/FISTP m16/m32/m64, FBSTP: the whole operand
// is checked writable, then stored, then popped.
template <unsigned Size, unsigned Kind, bool Pop>
void store(Cpu& c, const Insn& in, uint32_t off) {
  const uint32_t lin = operand_linear(c, in, off, Size, true);
  uint8_t b[10];
  Ctx k(c.s.x87.cw);
  const bool underflow = empty(c, 0);
  const Fp80 v = underflow ? Indefinite : st(c, 0);
  bool ok = true;
  if (underflow) {
    if (!stack_fault(c, false)) return;
    k.cw |= FpIE;  // the indefinite of the format is stored
  }
  if (Kind == 1 && underflow) {
    const int64_t w = Size == 2 ? -0x8000 : Size == 4 ? -0x7FFFFFFFll - 1 : INT64_MIN;
    std::memcpy(b, &w, Size);
  } else if (Kind == 2) {
    ok = to_bcd(k, underflow ? Fp80{0, 0x7FFF} : v, b);
  } else {
    ok = to_memory<Size, Kind == 1>(k, v, b);
  }
  if (underflow) k.flags = 0;
  if (!ok) return commit(c, k);
  write_at(c, lin, b, Size);
  commit(c, k);
  if (Pop) pop(c);
}

// FLD ST(i).
void load_reg(Cpu& c, const Insn& in) {
  Fp80 v = st(c, in.rm);
  if (empty(c, in.rm)) {
    if (!stack_fault(c, false)) return;
    v = Indefinite;
  }
  push_checked(c, v);
}

// FST/FSTP ST(i) (and the FSTP aliases).
template <bool Pop>
void store_reg(Cpu& c, const Insn& in) {
  if (empty(c, 0)) {
    if (!stack_fault(c, false)) return;
    set_st(c, in.rm, Indefinite);
  } else {
    set_st(c, in.rm, st(c, 0));
    set_cc(c, 0, FpC1);
  }
  if (Pop) pop(c);
}

// FSTP1 (D9 D8+i): FSTP ST(i), except that an empty ST(0) empties ST(i)
// instead of faulting (C1 cleared, as the processor does).
void fstp1(Cpu& c, const Insn& in) {
  if (!empty(c, 0)) return store_reg<true>(c, in);
  const unsigned p = phys(c, in.rm);
  c.s.x87.st[p] = st(c, 0);
  set_tag(c, p, TagEmpty);
  set_cc(c, 0, FpC1);
  pop(c);
}

void fxch(Cpu& c, const Insn& in) {
  if (empty(c, 0) || empty(c, in.rm)) {
    if (!stack_fault(c, false)) return;
    if (empty(c, 0)) set_st(c, 0, Indefinite);
    if (empty(c, in.rm)) set_st(c, in.rm, Indefinite);
  } else {
    set_cc(c, 0, FpC1);
  }
  const Fp80 a = st(c, 0), b = st(c, in.rm);
  set_st(c, 0, b);
  set_st(c, in.rm, a);
}

// FFREE and FFREEP (C1 cleared, as the processor does).
template <bool Pop>
void ffree(Cpu& c, const Insn& in) {
  set_tag(c, phys(c, in.rm), TagEmpty);
  set_cc(c, 0, FpC1);
  if (Pop) pop(c);
}

template <int Step>
void move_top(Cpu& c, const Insn&) {
  set_top(c, unsigned(int(top(c)) + Step));
  set_cc(c, 0, FpC1);
}

void load_constant(Cpu& c, const Insn& in) {
  const Fp80 v = constant(in.rm, (c.s.x87.cw >> 10) & 3);
  push_checked(c, v);
}

}  // namespace

void install_moves(MemEntry (&mem)[8][8], Entry (&reg)[8][64]) {
  mem[1][0] = MemEntry{load<4, 0>, Form::Ordinary};
  mem[1][2] = MemEntry{store<4, 0, false>, Form::Ordinary};
  mem[1][3] = MemEntry{store<4, 0, true>, Form::Ordinary};
  mem[3][0] = MemEntry{load<4, 1>, Form::Ordinary};
  mem[3][2] = MemEntry{store<4, 1, false>, Form::Ordinary};
  mem[3][3] = MemEntry{store<4, 1, true>, Form::Ordinary};
  mem[3][5] = MemEntry{load<10, 0>, Form::Ordinary};
  mem[3][7] = MemEntry{store<10, 0, true>, Form::Ordinary};
  mem[5][0] = MemEntry{load<8, 0>, Form::Ordinary};
  mem[5][2] = MemEntry{store<8, 0, false>, Form::Ordinary};
  mem[5][3] = MemEntry{store<8, 0, true>, Form::Ordinary};
  mem[7][0] = MemEntry{load<2, 1>, Form::Ordinary};
  mem[7][2] = MemEntry{store<2, 1, false>, Form::Ordinary};
  mem[7][3] = MemEntry{store<2, 1, true>, Form::Ordinary};
  mem[7][4] = MemEntry{load<10, 2>, Form::Ordinary};
  mem[7][5] = MemEntry{load<8, 1>, Form::Ordinary};
  mem[7][6] = MemEntry{store<10, 2, true>, Form::Ordinary};
  mem[7][7] = MemEntry{store<8, 1, true>, Form::Ordinary};
  for (unsigned i = 0; i < 8; ++i) {
    reg[1][0x00 + i] = Entry{load_reg, Form::Ordinary};
    reg[1][0x08 + i] = Entry{fxch, Form::Ordinary};
    reg[1][0x18 + i] = Entry{fstp1, Form::Ordinary};
    reg[5][0x00 + i] = Entry{ffree<false>, Form::Ordinary};
    reg[5][0x08 + i] = Entry{fxch, Form::Ordinary};  // FXCH4
    reg[5][0x10 + i] = Entry{store_reg<false>, Form::Ordinary};
    reg[5][0x18 + i] = Entry{store_reg<true>, Form::Ordinary};
    reg[7][0x00 + i] = Entry{ffree<true>, Form::Ordinary};  // FFREEP
    reg[7][0x08 + i] = Entry{fxch, Form::Ordinary};  // FXCH7
    reg[7][0x10 + i] = Entry{store_reg<true>, Form::Ordinary};  // FSTP8
    reg[7][0x18 + i] = Entry{store_reg<true>, Form::Ordinary};  // FSTP9
  }
  for (unsigned i = 0; i < 7; ++i) reg[1][0x28 + i] = Entry{load_constant, Form::Ordinary};
  reg[1][0x36] = Entry{move_top<-1>, Form::Ordinary};
  reg[1][0x37] = Entry{move_top<1>, Form::Ordinary};
}

}  // namespace x87
}  // namespace cpu
