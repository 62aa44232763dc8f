// Jumps, calls, returns, loops, software interrupts and IRET.
#include "core.h"
#include "exec.h"

namespace cpu {

namespace {

// EIP already points past the instruction, so the displacement counts from the next one: a byte of
// 0xFE is -2 and jumps back to a two-byte instruction itself. The low four opcode bits choose the
// condition.
void jcc_short(Cpu& c, const Insn& in) {
  if (condition(c, in.op & 15)) jump_near(c, in, c.s.eip + uint32_t(int32_t(int8_t(in.imm))));
}
void jcc_near(Cpu& c, const Insn& in) {
  if (condition(c, in.op & 15)) jump_near(c, in, c.s.eip + in.imm);
}
void jmp_short(Cpu& c, const Insn& in) { jump_near(c, in, c.s.eip + uint32_t(int32_t(int8_t(in.imm)))); }
void jmp_near(Cpu& c, const Insn& in) { jump_near(c, in, c.s.eip + in.imm); }
void call_near(Cpu& c, const Insn& in) {
  uint32_t target = c.s.eip + in.imm;
  if (!in.o32) target &= 0xFFFF;
  // The target is checked before the return address is pushed, so a call outside the CS limit
  // faults with the stack untouched. EIP changes last, after the push has succeeded.
  if (target > c.s.seg[SegCS].limit) raise_gp0(c);
  push_v(c, in.o32, c.s.eip);
  c.s.eip = target;
}

// LOOP/LOOPE/LOOPNE/JCXZ count with the address size.
void loop_op(Cpu& c, const Insn& in) {
  const uint32_t am = in.a32 ? 0xFFFFFFFFu : 0xFFFFu;
  bool go;
  if (in.op == 0xE3) {
    go = (c.s.r[ECX] & am) == 0;
  } else {
    // The decrement wraps within the address size, so CX = 0 becomes 0xFFFF and the loop goes on.
    // With 16-bit addressing the upper half of ECX is preserved.
    uint32_t cx = (c.s.r[ECX] - 1) & am;
    c.s.r[ECX] = (c.s.r[ECX] & ~am) | cx;
    go = cx != 0;
    // E0 repeats only while ZF is clear and E1 only while it is set. The count itself changes no
    // flags.
    if (in.op == 0xE0) go = go && !condition(c, 4);
    if (in.op == 0xE1) go = go && condition(c, 4);
  }
  if (go) jump_near(c, in, c.s.eip + uint32_t(int32_t(int8_t(in.imm))));
}

void ret_near(Cpu& c, const Insn& in) {
  // peek leaves the stack pointer alone until the target has passed the limit check. Only the C2
  // form adds its immediate, which drops the caller's arguments.
  uint32_t target = peek(c, 0, in.o32);
  if (target > c.s.seg[SegCS].limit) raise_gp0(c);
  set_sp(c, get_sp(c) + (in.o32 ? 4 : 2) + (in.op == 0xC2 ? in.imm : 0));
  c.s.eip = target;
}

void far_call(Cpu& c, const Insn& in, uint16_t sel, uint32_t off) {
  // A true result means the gate path has done the whole transfer. Otherwise CS, EIP and the stack
  // pointer are saved now, because the segment load below replaces the return address that must be
  // pushed.
  if (through_gate(c, sel, true)) return;
  uint16_t old_cs = c.s.seg[SegCS].sel;
  uint32_t old_eip = c.s.eip;
  const unsigned w = in.o32 ? 4 : 2;
  uint32_t sp = get_sp(c);
  // In protected mode the target is checked before the stack is touched,
  // as the processor does (a faulting call leaves the stack page unmarked).
  if (pmode(c) && !v86(c)) {
    const Descriptor d = checked_code_descriptor(c, sel);
    // Room for both return words is probed before CS changes, so the push at the end should not
    // fault with the new segment already loaded. With 32-bit operands that is 8 bytes.
    probe_write(c, SegSS, (sp - 2 * w) & sp_mask(c), 2 * w);
    enter_code_segment(c, sel, off, d);
  } else {
    probe_write(c, SegSS, (sp - 2 * w) & sp_mask(c), 2 * w);
    load_cs_eip(c, sel, off);
  }
  push_far_return(c, in.o32, sp, old_cs, old_eip);
}
void call_far_imm(Cpu& c, const Insn& in) { far_call(c, in, uint16_t(in.imm2), in.imm); }
void far_jump(Cpu& c, uint16_t sel, uint32_t off) {
  if (!through_gate(c, sel, false)) load_cs_eip(c, sel, off);
}
void jmp_far_imm(Cpu& c, const Insn& in) { far_jump(c, uint16_t(in.imm2), in.imm); }

void ret_far(Cpu& c, const Insn& in) {
  const unsigned w = in.o32 ? 4 : 2;
  uint32_t off = peek(c, 0, in.o32);
  uint16_t sel = uint16_t(peek(c, w, in.o32));
  if (pmode(c) && !v86(c)) {
    // The low two selector bits are the privilege level to return to. Selector 0x1B at level 0 has
    // 3 there and takes the outer path, while 0x08 at level 3 is refused below with error code
    // 0x08.
    if ((sel & 3) > c.s.cpl) return return_outer(c, in, sel, off);
    if ((sel & ~3u) != 0 && (sel & 3) < c.s.cpl) {  // never to an inner level
      fetch_descriptor(c, sel);  // read first, as the processor does: its page is marked accessed, or faults
      raise(c, VecGP, sel & ~3u);
    }
  }
  load_cs_eip(c, sel, off);
  // The stack pointer moves only after CS has loaded, so a fault there leaves the return address
  // in place.
  set_sp(c, get_sp(c) + 2 * w + (in.op == 0xCA ? in.imm : 0));
}

// The last argument marks the INT n form, the one software_int subjects to the IOPL check in
// virtual-8086 mode. INT3, INTO and INT1 pass false.
void int_n(Cpu& c, const Insn& in) { software_int(c, uint8_t(in.imm), true); }
void int3(Cpu& c, const Insn&) { software_int(c, VecBP, false); }
void into(Cpu& c, const Insn&) {
  if (get_flags(c) & FlagOF) software_int(c, VecOF, false);
}
void int1(Cpu& c, const Insn&) { software_int(c, VecDB, false); }

template <class T>
void bound(Cpu& c, const Insn& in) {
  using S = std::make_signed_t<T>;
  if (in.mod == 3) raise_ud(c);
  uint32_t off = ea(c, in);
  S lo = S(rd<T>(c, in.seg, off));
  uint32_t at = off + sizeof(T);
  S hi = S(rd<T>(c, in.seg, in.a32 ? at : at & 0xFFFF));
  S v = S(get_reg<T>(c, in.reg));
  // The comparison is signed and both bounds are allowed: with bounds 0 and 9 an index of 9 passes
  // and 10 raises.
  if (v < lo || v > hi) raise_noerr(c, VecBR);
}

// FE /0 /1 and FF: INC, DEC, CALL, CALL far, JMP, JMP far, PUSH.
void group4(Cpu& c, const Insn& in) {
  if (in.reg > 1) raise_ud(c);
  inc_dec_rm<uint8_t>(c, in);
}
template <class T>
void group5(Cpu& c, const Insn& in) {
  constexpr bool O32 = sizeof(T) == 4;
  const unsigned r = in.reg;
  if (r < 2) {
    inc_dec_rm<T>(c, in);
  } else if (r == 2) {
    uint32_t target = get_rm<T>(c, in);
    if (target > c.s.seg[SegCS].limit) raise_gp0(c);
    push_v(c, O32, c.s.eip);
    c.s.eip = target;
  } else if (r == 4) {
    jump_near(c, in, get_rm<T>(c, in));
  } else if (r == 6) {
    // The operand is fetched before the push moves the stack pointer, so an ESP-based address uses
    // the old ESP.
    push_v(c, O32, get_rm<T>(c, in));
  } else if (r == 7) {
    raise_ud(c);
  } else {  // 3, 5: far CALL/JMP through memory
    if (in.mod == 3) raise_ud(c);
    uint32_t off = ea(c, in);
    uint32_t target = rd<T>(c, in.seg, off);
    uint32_t at = off + sizeof(T);
    // The selector follows the offset, 2 or 4 bytes further on, and its address wraps at 64K with
    // 16-bit addressing.
    uint16_t sel = rd<uint16_t>(c, in.seg, in.a32 ? at : at & 0xFFFF);
    if (r == 3) far_call(c, in, sel, target);
    else far_jump(c, sel, target);
  }
}

}  // namespace

void install_control(OpRow* t) {
  for (unsigned i = 0; i < 16; ++i) {
    set_row(t, 0x70 + i, jcc_short, jcc_short, OpIb);
    set_row(t, 0x180 + i, jcc_near, jcc_near, OpIz);
  }
  set_row(t, 0xEB, jmp_short, jmp_short, OpIb);
  set_row(t, 0xE9, jmp_near, jmp_near, OpIz);
  set_row(t, 0xE8, call_near, call_near, OpIz);
  set_row(t, 0xEA, jmp_far_imm, jmp_far_imm, OpFar);
  set_row(t, 0x9A, call_far_imm, call_far_imm, OpFar);
  // These four opcodes share loop_op, and the return pairs below share a handler too. Each handler
  // looks at in.op to tell its forms apart.
  for (unsigned i = 0xE0; i <= 0xE3; ++i) set_row(t, i, loop_op, loop_op, OpIb);
  set_row(t, 0xC2, ret_near, ret_near, OpIw);
  set_row(t, 0xC3, ret_near, ret_near, 0);
  set_row(t, 0xCA, ret_far, ret_far, OpIw);
  set_row(t, 0xCB, ret_far, ret_far, 0);
  set_row(t, 0xCC, int3, int3, 0);
  set_row(t, 0xCD, int_n, int_n, OpIb);
  set_row(t, 0xCE, into, into, 0);
  set_row(t, 0xF1, int1, int1, 0);
  set_row(t, 0x62, bound<uint16_t>, bound<uint32_t>, OpModrm);
  set_row(t, 0xFE, group4, group4, OpModrm | OpLock);
  set_row(t, 0xFF, group5<uint16_t>, group5<uint32_t>, OpModrm | OpLock);
}

}  // namespace cpu
