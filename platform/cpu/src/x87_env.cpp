// x87 control instructions: FLDCW, FNSTCW, FNSTSW, FNCLEX, FNINIT and the
// environment and state images (FNSTENV, FLDENV, FNSAVE, FRSTOR) in their
// real-address and protected-mode forms, 16- and 32-bit.
#include "x87.h"

namespace cpu {
namespace x87 {

namespace {

// Moves the control, status, tag and pointer registers between the x87 state and memory. Stores
// build the whole image in a local buffer before writing it; loads read the whole operand before
// changing any state. The layout depends on the operand size and on protected_form, and store_env
// and load_env must agree on every offset. Control words from memory pass through loaded_cw, which
// keeps bits 0 to 5 and 8 to 12 and forces bit 6, so 0xFFFF loads as 0x1F7F.
uint16_t loaded_cw(uint32_t v) { return uint16_t((v & 0x1F3F) | 0x40); }

// The tag word recomputed from the register contents.
uint16_t full_tags(const Cpu& c) {
  uint16_t tw = 0;
  // Two bits for each physical register, not for each stack position: register 3 takes bits 6 and
  // 7. A register marked empty stays empty whatever it holds.
  for (unsigned p = 0; p < 8; ++p)
    tw |= uint16_t((empty_phys(c, p) ? unsigned(TagEmpty) : tag_of(c.s.x87.st[p])) << (2 * p));
  return tw;
}

// Seven fields of four or two bytes. FNSAVE and FRSTOR add 80 bytes of registers, which makes 108
// or 94.
unsigned env_size(const Insn& in) { return in.o32 ? 28 : 14; }
// Virtual-8086 mode takes the real-address layout although protected mode is on.
bool protected_form(const Cpu& c) { return pmode(c) && !v86(c); }

void put16(uint8_t* b, uint32_t v) {
  b[0] = uint8_t(v);
  b[1] = uint8_t(v >> 8);
}
void put32(uint8_t* b, uint32_t v) { std::memcpy(b, &v, 4); }
uint32_t get16(const uint8_t* b) { return uint32_t(b[0] | b[1] << 8); }
uint32_t get32(const uint8_t* b) {
  uint32_t v;
  std::memcpy(&v, b, 4);
  return v;
}

void store_env(const Cpu& c, uint8_t* b, bool o32) {
  const X87& x = c.s.x87;
  const uint32_t op = x.opcode & 0x7FF;
  const uint16_t tw = full_tags(c);
  if (!o32) {
    put16(b + 0, x.cw);
    put16(b + 2, x.sw);
    put16(b + 4, tw);
    if (protected_form(c)) {
      put16(b + 6, x.ip);
      put16(b + 8, x.cs);
      put16(b + 10, x.dp);
      put16(b + 12, x.ds);
    } else {
      put16(b + 6, x.ip);
      // Bits 16 to 19 of the pointer share a word with the opcode: ip 0x12345 and opcode 0x1D0
      // give 0x2345 at offset 6 and 0x11D0 here.
      put16(b + 8, ((x.ip >> 16) & 0xF) << 12 | op);
      put16(b + 10, x.dp);
      put16(b + 12, ((x.dp >> 16) & 0xF) << 12);
    }
    return;
  }
  put32(b + 0, 0xFFFF0000u | x.cw);
  put32(b + 4, 0xFFFF0000u | x.sw);
  put32(b + 8, 0xFFFF0000u | tw);
  if (protected_form(c)) {
    put32(b + 12, x.ip);
    put32(b + 16, x.cs | op << 16);
    put32(b + 20, x.dp);
    put32(b + 24, 0xFFFF0000u | x.ds);
  } else {
    put32(b + 12, 0xFFFF0000u | (x.ip & 0xFFFF));
    // All 16 upper bits of the pointer are kept here, in bits 12 to 27, where the 16-bit form
    // keeps four.
    put32(b + 16, (x.ip >> 16) << 12 | op);
    put32(b + 20, 0xFFFF0000u | (x.dp & 0xFFFF));
    put32(b + 24, (x.dp >> 16) << 12);
  }
}

void load_env(Cpu& c, const uint8_t* b, bool o32) {
  X87& x = c.s.x87;
  uint32_t tw;
  if (!o32) {
    x.cw = loaded_cw(get16(b));
    x.sw = uint16_t(get16(b + 2));
    tw = get16(b + 4);
    if (protected_form(c)) {
      // This layout has no opcode field, so x.opcode keeps its earlier value.
      x.ip = get16(b + 6);
      x.cs = uint16_t(get16(b + 8));
      x.dp = get16(b + 10);
      x.ds = uint16_t(get16(b + 12));
    } else {
      const uint32_t w = get16(b + 8);
      x.ip = get16(b + 6) | (w >> 12) << 16;
      x.opcode = uint16_t(w & 0x7FF);
      x.dp = get16(b + 10) | (get16(b + 12) >> 12) << 16;
      x.cs = x.ds = 0;
    }
  } else {
    x.cw = loaded_cw(get32(b));
    x.sw = uint16_t(get32(b + 4));
    tw = get32(b + 8) & 0xFFFF;
    if (protected_form(c)) {
      x.ip = get32(b + 12);
      const uint32_t w = get32(b + 16);
      x.cs = uint16_t(w);
      x.opcode = uint16_t((w >> 16) & 0x7FF);
      x.dp = get32(b + 20);
      x.ds = uint16_t(get32(b + 24));
    } else {
      const uint32_t w = get32(b + 16);
      x.ip = (get32(b + 12) & 0xFFFF) | (w >> 12) << 16;
      x.opcode = uint16_t(w & 0x7FF);
      x.dp = (get32(b + 20) & 0xFFFF) | (get32(b + 24) >> 12) << 16;
      x.cs = x.ds = 0;
    }
  }
  // Only "empty" is taken from the image; the other tags follow the contents.
  x.tw = 0;
  for (unsigned p = 0; p < 8; ++p)
    set_tag(c, p, ((tw >> (2 * p)) & 3) == TagEmpty ? unsigned(TagEmpty) : tag_of(x.st[p]));
  // Must come after both the control and the status word are loaded, as an exception is pending
  // only when its flag is set and its mask is clear.
  update_summary(c);
}

// The register contents are left alone; the tag word marks them all empty. A zero status word also
// puts TOP at 0.
void init(Cpu& c) {
  X87& x = c.s.x87;
  x.cw = 0x037F;
  x.sw = 0;
  x.tw = 0xFFFF;
  x.opcode = 0;
  x.ip = x.dp = 0;
  x.cs = x.ds = 0;
}

void fninit(Cpu& c, const Insn&) { init(c); }
void fnclex(Cpu& c, const Insn&) { x87_clear_exceptions(c.s); }
void nothing(Cpu&, const Insn&) {}  // FNENI, FNDISI, FNSETPM: 8087/287 controls

void fldcw(Cpu& c, const Insn& in, uint32_t off) {
  uint16_t v;
  read_operand(c, in, off, &v, 2);
  c.s.x87.cw = loaded_cw(v);
  // A flag already set can become pending when the new control word unmasks it, without any
  // arithmetic in between.
  update_summary(c);
}
void fnstcw(Cpu& c, const Insn& in, uint32_t off) { write_operand(c, in, off, &c.s.x87.cw, 2); }
void fnstsw_mem(Cpu& c, const Insn& in, uint32_t off) { write_operand(c, in, off, &c.s.x87.sw, 2); }
void fnstsw_ax(Cpu& c, const Insn&) { set_reg16(c, EAX, c.s.x87.sw); }

void fnstenv(Cpu& c, const Insn& in, uint32_t off) {
  const unsigned n = env_size(in);
  const uint32_t lin = operand_linear(c, in, off, n, true);
  uint8_t b[28];
  store_env(c, b, in.o32);
  write_at(c, lin, b, n);
  // The image was built before this, so it holds the old masks and a later FLDENV brings them
  // back.
  c.s.x87.cw |= 0x3F;  // all exceptions masked afterwards
  update_summary(c);
}

void fldenv(Cpu& c, const Insn& in, uint32_t off) {
  const unsigned n = env_size(in);
  uint8_t b[28];
  read_operand(c, in, off, b, n);
  load_env(c, b, in.o32);
}

void put_registers(const Cpu& c, uint8_t* b) {
  // Registers go out in stack order, ST(0) first, while the tag word is in physical order.
  for (unsigned i = 0; i < 8; ++i) {
    const Fp80& v = st(c, i);
    std::memcpy(b + 10 * i, &v.sig, 8);
    put16(b + 10 * i + 8, v.se);
  }
}

void fnsave(Cpu& c, const Insn& in, uint32_t off) {
  const unsigned n = env_size(in);
  const uint32_t lin = operand_linear(c, in, off, n + 80, true);
  uint8_t b[108];
  store_env(c, b, in.o32);
  put_registers(c, b + n);
  write_at(c, lin, b, n + 80);
  // Comes last because it resets the state the image was built from.
  init(c);
}

void frstor(Cpu& c, const Insn& in, uint32_t off) {
  const unsigned n = env_size(in);
  uint8_t b[108];
  read_operand(c, in, off, b, n + 80);
  // The registers first (by the TOP of the image), so that the tags follow them.
  const unsigned t = (get16(b + (in.o32 ? 4 : 2)) >> FpTopShift) & 7;
  // Undoes the stack order of put_registers: with a TOP of 6 in the image, entry 3 goes to
  // physical register 1.
  for (unsigned i = 0; i < 8; ++i) {
    Fp80& r = c.s.x87.st[(t + i) & 7];
    std::memcpy(&r.sig, b + n + 10 * i, 8);
    r.se = uint16_t(get16(b + n + 10 * i + 8));
  }
  load_env(c, b, in.o32);
}

}  // namespace

// The first index is the opcode's low three bits, the second the reg field or the low six ModR/M
// bits: D9 /5 is mem[1][5], DF E0 is reg[7][0x20].
void install_env(MemEntry (&mem)[8][8], Entry (&reg)[8][64]) {
  mem[1][4] = MemEntry{fldenv, Form::Control};
  mem[1][5] = MemEntry{fldcw, Form::Control};
  mem[1][6] = MemEntry{fnstenv, Form::NoWait};
  mem[1][7] = MemEntry{fnstcw, Form::NoWait};
  mem[5][4] = MemEntry{frstor, Form::Control};
  mem[5][6] = MemEntry{fnsave, Form::NoWait};
  mem[5][7] = MemEntry{fnstsw_mem, Form::NoWait};
  reg[3][0x20] = Entry{nothing, Form::NoWait};
  reg[3][0x21] = Entry{nothing, Form::NoWait};
  reg[3][0x22] = Entry{fnclex, Form::NoWait};
  reg[3][0x23] = Entry{fninit, Form::NoWait};
  reg[3][0x24] = Entry{nothing, Form::NoWait};
  reg[7][0x20] = Entry{fnstsw_ax, Form::NoWait};
}

}  // namespace x87
}  // namespace cpu
