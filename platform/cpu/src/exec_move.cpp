// Data moves, stack, segment loads and flag-bit instructions.
#include "core.h"
#include "exec.h"

namespace cpu {

namespace {

template <class T> void mov_rm_r(Cpu& c, const Insn& in) { set_rm<T>(c, in, get_reg<T>(c, in.reg)); }
template <class T> void mov_r_rm(Cpu& c, const Insn& in) { set_reg<T>(c, in.reg, get_rm<T>(c, in)); }
// The address is part of the instruction, with no ModRM byte, and is cut to 16 bits with 16-bit
// addressing.
template <class T> void mov_acc_moffs(Cpu& c, const Insn& in) {
  set_reg<T>(c, EAX, rd<T>(c, in.seg, in.a32 ? in.disp : in.disp & 0xFFFF));
}
template <class T> void mov_moffs_acc(Cpu& c, const Insn& in) {
  wr<T>(c, in.seg, in.a32 ? in.disp : in.disp & 0xFFFF, get_reg<T>(c, EAX));
}
void mov_r8_imm(Cpu& c, const Insn& in) { reg8(c, in.op & 7) = uint8_t(in.imm); }
template <class T> void mov_r_imm(Cpu& c, const Insn& in) { set_reg<T>(c, in.op & 7, T(in.imm)); }
template <class T> void mov_rm_imm(Cpu& c, const Insn& in) {
  if (in.reg != 0) raise_ud(c);
  set_rm<T>(c, in, T(in.imm));
}

// The r/m operand is written before the register, so a fault on that write leaves the register
// unchanged and the instruction can be repeated.
template <class T> void xchg_rm_r(Cpu& c, const Insn& in) {
  T a = get_rm<T>(c, in);
  set_rm<T>(c, in, get_reg<T>(c, in.reg));
  set_reg<T>(c, in.reg, a);
}
template <class T> void xchg_acc(Cpu& c, const Insn& in) {
  unsigned r = in.op & 7;
  T a = get_reg<T>(c, EAX);
  set_reg<T>(c, EAX, get_reg<T>(c, r));
  set_reg<T>(c, r, a);
}
void op_nop(Cpu&, const Insn&) {}

// Only computes the address and never touches memory, so no segment check applies. A register
// operand has no address and raises #UD.
template <class T> void lea(Cpu& c, const Insn& in) {
  if (in.mod == 3) raise_ud(c);
  set_reg<T>(c, in.reg, T(ea(c, in)));
}

template <class T, class S> void movzx(Cpu& c, const Insn& in) { set_reg<T>(c, in.reg, T(get_rm<S>(c, in))); }
template <class T, class S> void movsx(Cpu& c, const Insn& in) {
  using SS = std::make_signed_t<S>;
  // Converting through the signed type extends the sign: a byte 0x80 becomes 0xFF80 in a 16-bit
  // register, where movzx gives 0x0080.
  set_reg<T>(c, in.reg, T(SS(get_rm<S>(c, in))));
}

void mov_rm_sreg(Cpu& c, const Insn& in) {
  if (in.reg > 5) raise_ud(c);
  uint16_t sel = c.s.seg[in.reg].sel;
  if (in.mod == 3) {
    // A 32-bit register destination gets the selector with its upper half cleared, while the
    // 16-bit form keeps the upper half. A memory destination is 16 bits wide whatever the operand
    // size.
    if (in.o32) c.s.r[in.rm] = sel;
    else set_reg16(c, in.rm, sel);
  } else {
    wr<uint16_t>(c, in.seg, ea(c, in), sel);
  }
}
void mov_sreg_rm(Cpu& c, const Insn& in) {
  // There are six segment registers, and CS can be changed only by control transfers, so both
  // cases raise #UD before the operand is read.
  if (in.reg > 5 || in.reg == SegCS) raise_ud(c);
  uint16_t sel = get_rm<uint16_t>(c, in);
  load_segment(c, in.reg, sel);
  // Loading SS asks for an interrupt shadow over the next instruction, which normally loads ESP,
  // so that no interrupt arrives with a half-switched stack.
  if (in.reg == SegSS) c.shadow_next = true;
}

// ---- stack ----
template <bool O32> void push_reg(Cpu& c, const Insn& in) { push_v(c, O32, c.s.r[in.op & 7]); }
// pop_v moves the stack pointer before the register is written, so POP ESP ends with the popped
// value rather than the incremented pointer.
template <bool O32> void pop_reg(Cpu& c, const Insn& in) {
  uint32_t v = pop_v(c, O32);
  if (O32) c.s.r[in.op & 7] = v;
  else set_reg16(c, in.op & 7, v);
}
template <bool O32> void push_imm(Cpu& c, const Insn& in) { push_v(c, O32, in.imm); }
template <bool O32> void push_imm8(Cpu& c, const Insn& in) { push_v(c, O32, uint32_t(int32_t(int8_t(in.imm)))); }
template <unsigned S, bool O32> void push_seg(Cpu& c, const Insn&) { push_v(c, O32, c.s.seg[S].sel); }
// The selector is only peeked at first. The stack pointer moves after load_segment succeeds, so a
// faulting selector is still on the stack when the instruction is repeated.
template <unsigned S, bool O32> void pop_seg(Cpu& c, const Insn&) {
  uint32_t sel = peek(c, 0, O32);
  load_segment(c, S, uint16_t(sel));
  set_sp(c, get_sp(c) + (O32 ? 4 : 2));
  if (S == SegSS) c.shadow_next = true;
}
template <bool O32> void pop_rm(Cpu& c, const Insn& in) {
  // Only reg 0 is POP, and the check comes before the stack is touched.
  if (in.reg != 0) raise_ud(c);
  uint32_t v = pop_v(c, O32);  // ESP-based addresses see the popped ESP
  if (O32) set_rm<uint32_t>(c, in, v);
  else set_rm<uint16_t>(c, in, uint16_t(v));
}

template <bool O32> void pusha(Cpu& c, const Insn&) {
  uint32_t sp = c.s.r[ESP];
  const unsigned w = O32 ? 4 : 2;
  uint32_t base = get_sp(c);
  for (unsigned i = 0; i < 8; ++i) {
    // The slot for ESP holds its value from before the instruction.
    uint32_t v = i == ESP ? sp : c.s.r[i];
    uint32_t at = (base - w * (i + 1)) & sp_mask(c);
    if (O32) wr<uint32_t>(c, SegSS, at, v);
    else wr<uint16_t>(c, SegSS, at, uint16_t(v));
  }
  // The stack pointer is updated only after all eight writes, so a fault in the middle can be
  // restarted. With w = 2 and base 0x100, EAX goes to 0xFE, EDI to 0xF0, and 0xF0 is the new
  // pointer.
  set_sp(c, base - 8 * w);
}
template <bool O32> void popa(Cpu& c, const Insn&) {
  const unsigned w = O32 ? 4 : 2;
  uint32_t v[8];
  // The registers lie in reverse order, EDI at the top of the stack. All eight are read before any
  // register changes, so a fault loses nothing.
  for (unsigned i = 0; i < 8; ++i) v[7 - i] = peek(c, w * i, O32);
  for (unsigned i = 0; i < 8; ++i) {
    // The stored ESP is read but discarded, and the pointer is simply moved past the eight slots
    // below.
    if (i == ESP) continue;
    if (O32) c.s.r[i] = v[i];
    else set_reg16(c, i, v[i]);
  }
  set_sp(c, get_sp(c) + 8 * w);
}

// Builds a stack frame using local copies of the stack and base pointers, so EBP and ESP stay
// unchanged if any access faults. With w = 2, SP = 0x100, level 2 and 4 bytes of locals, EBP goes
// to 0xFE, one outer frame pointer to 0xFC, the new frame pointer 0xFE to 0xFA, and SP ends at
// 0xF6.
template <bool O32> void enter(Cpu& c, const Insn& in) {
  const unsigned w = O32 ? 4 : 2;
  const uint32_t m = sp_mask(c);
  unsigned level = in.imm2 & 31;
  uint32_t sp = get_sp(c);
  uint32_t bp = c.s.r[EBP] & m;
  auto put = [&](uint32_t v) {
    sp = (sp - w) & m;
    if (O32) wr<uint32_t>(c, SegSS, sp, v);
    else wr<uint16_t>(c, SegSS, sp, uint16_t(v));
  };
  put(c.s.r[EBP]);
  uint32_t frame = sp;
  if (level) {
    // Copies level - 1 frame pointers from the caller's frame. The new frame's own pointer, pushed
    // after the loop, completes the level entries.
    for (unsigned i = 1; i < level; ++i) {
      bp = (bp - w) & m;
      put(O32 ? rd<uint32_t>(c, SegSS, bp) : rd<uint16_t>(c, SegSS, bp));
    }
    put(frame);
  }
  uint32_t new_sp = (sp - in.imm) & m;
  // The final stack pointer must be writable (the 386 checks it).
  if (in.imm) probe_write(c, SegSS, new_sp, 1);
  if (O32) c.s.r[EBP] = frame;
  else set_reg16(c, EBP, frame);
  set_sp(c, new_sp);
}
template <bool O32> void leave(Cpu& c, const Insn&) {
  uint32_t m = sp_mask(c);
  uint32_t bp = c.s.r[EBP] & m;
  // The saved EBP is read before either register changes, so a fault leaves the frame usable.
  uint32_t v = O32 ? rd<uint32_t>(c, SegSS, bp) : rd<uint16_t>(c, SegSS, bp);
  set_sp(c, bp + (O32 ? 4 : 2));
  if (O32) c.s.r[EBP] = v;
  else set_reg16(c, EBP, v);
}

template <unsigned S, bool O32> void load_far(Cpu& c, const Insn& in) {
  if (in.mod == 3) raise_ud(c);
  uint32_t off = ea(c, in);
  uint32_t v = O32 ? rd<uint32_t>(c, in.seg, off) : rd<uint16_t>(c, in.seg, off);
  uint32_t at = off + (O32 ? 4 : 2);
  uint16_t sel = rd<uint16_t>(c, in.seg, in.a32 ? at : at & 0xFFFF);
  // Offset and selector are both read before the segment is loaded, and the general register is
  // written last, so a bad selector leaves the old pointer pair intact.
  load_segment(c, S, sel);
  if (O32) c.s.r[in.reg] = v;
  else set_reg16(c, in.reg, v);
}

// The 16-bit form widens AL into AX, so 0x80 becomes 0xFF80, and the 32-bit form widens AX into
// EAX.
void cbw(Cpu& c, const Insn& in) {
  if (in.o32) c.s.r[EAX] = uint32_t(int32_t(int16_t(c.s.r[EAX])));
  else set_reg16(c, EAX, uint32_t(int32_t(int8_t(c.s.r[EAX]))));
}
// Fills DX or EDX with copies of the accumulator's sign bit, which prepares the double-width
// dividend for IDIV.
void cwd(Cpu& c, const Insn& in) {
  if (in.o32) c.s.r[EDX] = (c.s.r[EAX] & 0x80000000u) ? 0xFFFFFFFFu : 0;
  else set_reg16(c, EDX, (c.s.r[EAX] & 0x8000) ? 0xFFFF : 0);
}
void lahf(Cpu& c, const Insn&) {
  // get_flags is used rather than eflags because arithmetic flags may still be pending. Bit 1
  // reads as 1, as in the flags register.
  reg8(c, EAX + 4) = uint8_t((get_flags(c) & (FlagSF | FlagZF | FlagAF | FlagPF | FlagCF)) | 2);
}
void sahf(Cpu& c, const Insn&) {
  // OF is not in the mask and so keeps its value.
  put_flags(c, reg8(c, EAX + 4), FlagSF | FlagZF | FlagAF | FlagPF | FlagCF);
}
void xlat(Cpu& c, const Insn& in) {
  // AL is an unsigned index into the table at EBX, and the sum wraps at 64K with 16-bit
  // addressing.
  uint32_t off = c.s.r[EBX] + reg8(c, EAX);
  reg8(c, EAX) = rd<uint8_t>(c, in.seg, in.a32 ? off : off & 0xFFFF);
}

// CF goes through put_flags because it may be pending in lazy form. DF is never computed from a
// result, so CLD and STD change eflags directly.
void cmc(Cpu& c, const Insn&) { put_flags(c, get_flags(c) ^ FlagCF, FlagCF); }
void clc(Cpu& c, const Insn&) { put_flags(c, 0, FlagCF); }
void stc(Cpu& c, const Insn&) { put_flags(c, FlagCF, FlagCF); }
void cld(Cpu& c, const Insn&) { c.s.eflags &= ~FlagDF; }
void std_(Cpu& c, const Insn&) { c.s.eflags |= FlagDF; }

}  // namespace

// Fills the one-byte rows and, from 0x100 up, the two-byte ones. In the bool templates false is
// the 16-bit form and true the 32-bit form.
void install_move(OpRow* t) {
  set_row(t, 0x88, mov_rm_r<uint8_t>, mov_rm_r<uint8_t>, OpModrm);
  set_row(t, 0x89, mov_rm_r<uint16_t>, mov_rm_r<uint32_t>, OpModrm);
  set_row(t, 0x8A, mov_r_rm<uint8_t>, mov_r_rm<uint8_t>, OpModrm);
  set_row(t, 0x8B, mov_r_rm<uint16_t>, mov_r_rm<uint32_t>, OpModrm);
  set_row(t, 0x8C, mov_rm_sreg, mov_rm_sreg, OpModrm);
  set_row(t, 0x8D, lea<uint16_t>, lea<uint32_t>, OpModrm);
  set_row(t, 0x8E, mov_sreg_rm, mov_sreg_rm, OpModrm);
  set_row(t, 0x8F, pop_rm<false>, pop_rm<true>, OpModrm);
  set_row(t, 0x86, xchg_rm_r<uint8_t>, xchg_rm_r<uint8_t>, OpModrm | OpLock);
  set_row(t, 0x87, xchg_rm_r<uint16_t>, xchg_rm_r<uint32_t>, OpModrm | OpLock);
  set_row(t, 0x90, op_nop, op_nop, 0);
  // Starts at 1 because row 0x90, which would exchange EAX with itself, is NOP.
  for (unsigned i = 1; i < 8; ++i) set_row(t, 0x90 + i, xchg_acc<uint16_t>, xchg_acc<uint32_t>, 0);
  set_row(t, 0xA0, mov_acc_moffs<uint8_t>, mov_acc_moffs<uint8_t>, OpMoffs);
  set_row(t, 0xA1, mov_acc_moffs<uint16_t>, mov_acc_moffs<uint32_t>, OpMoffs);
  set_row(t, 0xA2, mov_moffs_acc<uint8_t>, mov_moffs_acc<uint8_t>, OpMoffs);
  set_row(t, 0xA3, mov_moffs_acc<uint16_t>, mov_moffs_acc<uint32_t>, OpMoffs);
  for (unsigned i = 0; i < 8; ++i) {
    // The byte rows number their registers differently: 4 to 7 are AH, CH, DH and BH, not SP to
    // DI.
    set_row(t, 0xB0 + i, mov_r8_imm, mov_r8_imm, OpIb);
    set_row(t, 0xB8 + i, mov_r_imm<uint16_t>, mov_r_imm<uint32_t>, OpIz);
    set_row(t, 0x50 + i, push_reg<false>, push_reg<true>, 0);
    set_row(t, 0x58 + i, pop_reg<false>, pop_reg<true>, 0);
  }
  set_row(t, 0xC6, mov_rm_imm<uint8_t>, mov_rm_imm<uint8_t>, OpModrm | OpIb);
  set_row(t, 0xC7, mov_rm_imm<uint16_t>, mov_rm_imm<uint32_t>, OpModrm | OpIz);
  set_row(t, 0x1B6, movzx<uint16_t, uint8_t>, movzx<uint32_t, uint8_t>, OpModrm);
  set_row(t, 0x1B7, movzx<uint16_t, uint16_t>, movzx<uint32_t, uint16_t>, OpModrm);
  set_row(t, 0x1BE, movsx<uint16_t, uint8_t>, movsx<uint32_t, uint8_t>, OpModrm);
  set_row(t, 0x1BF, movsx<uint16_t, uint16_t>, movsx<uint32_t, uint16_t>, OpModrm);
  set_row(t, 0x68, push_imm<false>, push_imm<true>, OpIz);
  set_row(t, 0x6A, push_imm8<false>, push_imm8<true>, OpIb);
  set_row(t, 0x06, push_seg<SegES, false>, push_seg<SegES, true>, 0);
  set_row(t, 0x07, pop_seg<SegES, false>, pop_seg<SegES, true>, 0);
  // CS has a push row but no matching pop row here, in line with mov_sreg_rm, which refuses CS as
  // a destination.
  set_row(t, 0x0E, push_seg<SegCS, false>, push_seg<SegCS, true>, 0);
  set_row(t, 0x16, push_seg<SegSS, false>, push_seg<SegSS, true>, 0);
  set_row(t, 0x17, pop_seg<SegSS, false>, pop_seg<SegSS, true>, 0);
  set_row(t, 0x1E, push_seg<SegDS, false>, push_seg<SegDS, true>, 0);
  set_row(t, 0x1F, pop_seg<SegDS, false>, pop_seg<SegDS, true>, 0);
  set_row(t, 0x1A0, push_seg<SegFS, false>, push_seg<SegFS, true>, 0);
  set_row(t, 0x1A1, pop_seg<SegFS, false>, pop_seg<SegFS, true>, 0);
  set_row(t, 0x1A8, push_seg<SegGS, false>, push_seg<SegGS, true>, 0);
  set_row(t, 0x1A9, pop_seg<SegGS, false>, pop_seg<SegGS, true>, 0);
  set_row(t, 0x60, pusha<false>, pusha<true>, 0);
  set_row(t, 0x61, popa<false>, popa<true>, 0);
  // ENTER has two immediates: enter takes the size of the locals from imm and the nesting level
  // from imm2.
  set_row(t, 0xC8, enter<false>, enter<true>, OpIwIb);
  set_row(t, 0xC9, leave<false>, leave<true>, 0);
  set_row(t, 0xC4, load_far<SegES, false>, load_far<SegES, true>, OpModrm);
  set_row(t, 0xC5, load_far<SegDS, false>, load_far<SegDS, true>, OpModrm);
  set_row(t, 0x1B2, load_far<SegSS, false>, load_far<SegSS, true>, OpModrm);
  set_row(t, 0x1B4, load_far<SegFS, false>, load_far<SegFS, true>, OpModrm);
  set_row(t, 0x1B5, load_far<SegGS, false>, load_far<SegGS, true>, OpModrm);
  set_row(t, 0x98, cbw, cbw, 0);
  set_row(t, 0x99, cwd, cwd, 0);
  set_row(t, 0x9E, sahf, sahf, 0);
  set_row(t, 0x9F, lahf, lahf, 0);
  set_row(t, 0xD7, xlat, xlat, 0);
  set_row(t, 0xF5, cmc, cmc, 0);
  set_row(t, 0xF8, clc, clc, 0);
  set_row(t, 0xF9, stc, stc, 0);
  set_row(t, 0xFC, cld, cld, 0);
  set_row(t, 0xFD, std_, std_, 0);
}

}  // namespace cpu
