// The threaded engine's arithmetic handlers: the ALU group, TEST, INC and
// DEC, NOT and NEG, shifts and rotates, each by operand size and form.
#include "alu.h"
#include "threaded.h"

namespace cpu {

namespace {

// Op: the group's ModRM reg field (ADD OR ADC SBB AND SUB XOR CMP), 8 for TEST.
template <unsigned Op> constexpr unsigned group_op = Op == 8 ? 4 : Op;
// False for CMP (7) and TEST (8), which run only for their flags: the register handlers then skip
// the store, and the memory handler asks for read access alone.
template <unsigned Op> constexpr bool writes = Op != 7 && Op != 8;

template <unsigned Op, class T>
THREADED Exit* alu_rr(Cpu* c, const TInsn* ip) {  // r2 op= r1
  // Both operands are loaded before the store, so r1 and r2 may be the same register. TEST reaches
  // alu as operation 4, AND.
  const T r = alu<group_op<Op>, T>(*c, load<T>(ip->r2), load<T>(ip->r1));
  if (writes<Op>) store<T>(ip->r2, r);
  NEXT;
}
template <unsigned Op, class T>
THREADED Exit* alu_ri(Cpu* c, const TInsn* ip) {  // r2 op= imm
  const T r = alu<group_op<Op>, T>(*c, load<T>(ip->r2), T(ip->in.imm));
  if (writes<Op>) store<T>(ip->r2, r);
  NEXT;
}
template <unsigned Op, class T> struct AluLoad {  // r1 op= [m]
  template <class M> struct H {
    static THREADED Exit* fn(Cpu* c, const TInsn* ip) {
      c->cur = ip;
      // The read comes before alu touches the flags, so a fault here leaves both r1 and the flags
      // as they were.
      const T v = read_mem<T>(c, M::template lin<T>(c, ip, RightRead));
      const T r = alu<group_op<Op>, T>(*c, load<T>(ip->r1), v);
      if (writes<Op>) store<T>(ip->r1, r);
      NEXT;
    }
  };
};
template <unsigned Op, class T, bool Imm> struct AluStore {  // [m] op= r1 or imm
  template <class M> struct H {
    static THREADED Exit* fn(Cpu* c, const TInsn* ip) {
      c->cur = ip;
      const T b = Imm ? T(ip->in.imm) : load<T>(ip->r1);
      if constexpr (writes<Op>) {
        const uint32_t lin = M::template lin<T>(c, ip, RightRead | RightWrite);
        // alu runs inside the callback, which modify_mem calls only after its write checks. A
        // write that faults therefore finds the flags unchanged, and the instruction can be run
        // again.
        modify_mem<T>(c, lin, [&](T a) { return alu<Op, T>(*c, a, b); });
      } else {
        // CMP and TEST ask for RightRead only, so they also work on a segment that can't be
        // written. The result is dropped; the call is made for the flags.
        alu<group_op<Op>, T>(*c, read_mem<T>(c, M::template lin<T>(c, ip, RightRead)), b);
      }
      NEXT;
    }
  };
};

template <bool Dec, class T>
THREADED Exit* inc_dec_r(Cpu* c, const TInsn* ip) {
  store<T>(ip->r2, inc_dec<T>(*c, load<T>(ip->r2), Dec));
  NEXT;
}
template <bool Dec, class T> struct IncDecM {
  template <class M> struct H {
    static THREADED Exit* fn(Cpu* c, const TInsn* ip) {
      c->cur = ip;
      modify_mem<T>(c, M::template lin<T>(c, ip, RightRead | RightWrite), [&](T a) { return inc_dec<T>(*c, a, Dec); });
      NEXT;
    }
  };
};

// NOT leaves the flags alone. NEG records its flags as those of the subtraction 0 - a: for the
// byte 01h the result is FFh with a borrow, while for 0 the result is 0 without one.
template <bool Neg, class T> inline T not_neg(Cpu& c, T a) {
  if (!Neg) return T(~a);
  const T v = T(0 - a);
  set_lazy(c, LfSub, sizeof(T), v, 0, a);
  return v;
}
template <bool Neg, class T>
THREADED Exit* not_neg_r(Cpu* c, const TInsn* ip) {
  store<T>(ip->r2, not_neg<Neg, T>(*c, load<T>(ip->r2)));
  NEXT;
}
template <bool Neg, class T> struct NotNegM {
  template <class M> struct H {
    static THREADED Exit* fn(Cpu* c, const TInsn* ip) {
      c->cur = ip;
      modify_mem<T>(c, M::template lin<T>(c, ip, RightRead | RightWrite), [&](T a) { return not_neg<Neg, T>(*c, a); });
      NEXT;
    }
  };
};

// Shifts of a register. By: 0 the immediate, 1 by one, 2 by CL.
template <unsigned Kind, class T, unsigned By>
THREADED Exit* shift_r(Cpu* c, const TInsn* ip) {
  // The count is fetched before the store, which matters when the shifted register is CL itself.
  // It goes to shift_as as it stands, with no masking here.
  const unsigned n = By == 0 ? ip->in.imm : By == 1 ? 1 : reg8(*c, ECX);
  store<T>(ip->r2, shift_as<Kind, T>(*c, load<T>(ip->r2), n));
  NEXT;
}

// ---- choice ----
template <unsigned Op, class T>
Chosen group_forms(Cpu& c, TInsn& t, const Insn& in, unsigned form, bool imm_form) {
  // Picks the handler and sets the operand pointers it will read. For the rows without an
  // immediate, form is the opcode's low three bits: 0 and 1 have r/m as the destination, 2 and 3
  // have the ModRM register.
  const unsigned n = sizeof(T);
  if (imm_form) {  // 80-83 (form 0: r/m, imm) and 04/05 (accumulator)
    if (form == 4) {
      t.r2 = reg_operand(c, EAX, n);
      return {alu_ri<Op, T>, BlockEnd::None, 0};
    }
    if (in.mod == 3) {
      t.r2 = reg_operand(c, in.rm, n);
      return {alu_ri<Op, T>, BlockEnd::None, 0};
    }
    set_mem_operands(c, t, in);
    return {by_form<AluStore<Op, T, true>::template H>(mem_form(c, in)), BlockEnd::None, 0};
  }
  if (in.mod == 3) {  // register to register: r2 the destination, r1 the source
    const bool to_rm = form < 2;
    t.r2 = reg_operand(c, to_rm ? in.rm : in.reg, n);
    t.r1 = reg_operand(c, to_rm ? in.reg : in.rm, n);
    return {alu_rr<Op, T>, BlockEnd::None, 0};
  }
  // With a memory operand r1 is always the register side; the choice of AluStore or AluLoad
  // decides whether it is the source or the destination.
  t.r1 = reg_operand(c, in.reg, n);
  set_mem_operands(c, t, in);
  if (form < 2) return {by_form<AluStore<Op, T, false>::template H>(mem_form(c, in)), BlockEnd::None, 0};
  return {by_form<AluLoad<Op, T>::template H>(mem_form(c, in)), BlockEnd::None, 0};
}

// Turns the run-time operation number into a template argument, so that the handlers hold no
// switch. The callers pass 0-7 from the opcode or ModRM, or 8 for TEST, which is what default
// serves.
template <class T>
Chosen group(Cpu& c, TInsn& t, const Insn& in, unsigned op, unsigned form, bool imm_form) {
  switch (op) {
    case 0: return group_forms<0, T>(c, t, in, form, imm_form);
    case 1: return group_forms<1, T>(c, t, in, form, imm_form);
    case 2: return group_forms<2, T>(c, t, in, form, imm_form);
    case 3: return group_forms<3, T>(c, t, in, form, imm_form);
    case 4: return group_forms<4, T>(c, t, in, form, imm_form);
    case 5: return group_forms<5, T>(c, t, in, form, imm_form);
    case 6: return group_forms<6, T>(c, t, in, form, imm_form);
    case 7: return group_forms<7, T>(c, t, in, form, imm_form);
    default: return group_forms<8, T>(c, t, in, form, imm_form);
  }
}

template <class T>
Chosen inc_dec_forms(Cpu& c, TInsn& t, const Insn& in, bool dec, bool reg_in_opcode) {
  // reg_in_opcode is tested first because 40-4F have no ModRM byte: 4Bh, for example, names
  // register 3 by its low three bits.
  if (reg_in_opcode || in.mod == 3) {
    t.r2 = reg_operand(c, reg_in_opcode ? in.op & 7 : in.rm, sizeof(T));
    return {dec ? inc_dec_r<true, T> : inc_dec_r<false, T>, BlockEnd::None, 0};
  }
  set_mem_operands(c, t, in);
  const MemForm f = mem_form(c, in);
  return {dec ? by_form<IncDecM<true, T>::template H>(f) : by_form<IncDecM<false, T>::template H>(f), BlockEnd::None, 0};
}

template <class T>
Chosen not_neg_forms(Cpu& c, TInsn& t, const Insn& in, bool neg) {
  if (in.mod == 3) {
    t.r2 = reg_operand(c, in.rm, sizeof(T));
    return {neg ? not_neg_r<true, T> : not_neg_r<false, T>, BlockEnd::None, 0};
  }
  set_mem_operands(c, t, in);
  const MemForm f = mem_form(c, in);
  return {neg ? by_form<NotNegM<true, T>::template H>(f) : by_form<NotNegM<false, T>::template H>(f), BlockEnd::None, 0};
}

template <class T, unsigned By>
TFn shift_kind(unsigned kind) {
  // The index is the ModRM reg field. Entry 6 repeats kind 4, since /6 is another encoding of the
  // left shift /4.
  static constexpr TFn fns[8] = {shift_r<0, T, By>, shift_r<1, T, By>, shift_r<2, T, By>, shift_r<3, T, By>,
                                 shift_r<4, T, By>, shift_r<5, T, By>, shift_r<4, T, By>, shift_r<7, T, By>};
  return fns[kind];
}
template <class T>
Chosen shift_forms(Cpu& c, TInsn& t, const Insn& in, unsigned by) {
  // Shifts of memory get no handler here: an empty Chosen has a null fn, which tells the caller
  // that there is none.
  if (in.mod != 3) return {};
  t.r2 = reg_operand(c, in.rm, sizeof(T));
  const TFn fn = by == 0 ? shift_kind<T, 0>(in.reg) : by == 1 ? shift_kind<T, 1>(in.reg) : shift_kind<T, 2>(in.reg);
  return {fn, BlockEnd::None, 0};
}

template <class T>
Chosen by_size(Cpu& c, TInsn& t, const Insn& in) {
  const unsigned b = in.op;
  // The low bits 6 and 7 are left out because those rows hold other instructions and prefixes. For
  // 2Bh, b >> 3 is 5 (SUB) and the form is 3, register from r/m.
  if (b < 0x40 && (b & 7) < 6) {
    const unsigned form = b & 7;
    return group<T>(c, t, in, b >> 3, form, form >= 4);
  }
  if (b >= 0x80 && b <= 0x83) {
    // 83h carries a signed byte: FCh becomes FFFFFFFCh, which the handlers cut to FFFCh for 16-bit
    // operands. The value is written to t because handlers read the immediate from there, the
    // fused ones included.
    if (b == 0x83) t.in.imm = uint32_t(int32_t(int8_t(in.imm)));
    return group<T>(c, t, in, in.reg, 0, true);
  }
  if (b == 0x84 || b == 0x85) return group<T>(c, t, in, 8, 0, false);
  if (b == 0xA8 || b == 0xA9) return group<T>(c, t, in, 8, 4, true);
  if (b >= 0x40 && b <= 0x4F) return inc_dec_forms<T>(c, t, in, b >= 0x48, true);
  // Only /0 (INC) and /1 (DEC) belong here; the other reg values of FFh match nothing below and
  // end with an empty choice.
  if ((b == 0xFE || b == 0xFF) && in.reg < 2) return inc_dec_forms<T>(c, t, in, in.reg == 1, false);
  if (b == 0xF6 || b == 0xF7) {
    // /0 and /1 are both TEST with an immediate, /2 is NOT and /3 is NEG. The multiplications and
    // divisions, /4 to /7, get no handler from this function.
    if (in.reg < 2) return group<T>(c, t, in, 8, 0, true);
    if (in.reg < 4) return not_neg_forms<T>(c, t, in, in.reg == 3);
    return {};
  }
  if (b == 0xC0 || b == 0xC1) return shift_forms<T>(c, t, in, 0);
  if (b == 0xD0 || b == 0xD1) return shift_forms<T>(c, t, in, 1);
  if (b == 0xD2 || b == 0xD3) return shift_forms<T>(c, t, in, 2);
  return {};
}

// Opcodes whose even form works on bytes.
bool byte_form(unsigned b) {
  // In these rows bit 0 is the width bit: clear for bytes, set for the operand size. 40-4F give
  // false, as INC and DEC of a register in the opcode have no byte form.
  if (b < 0x40) return !(b & 1);
  return b == 0x80 || b == 0x82 || b == 0x84 || b == 0xA8 || b == 0xFE || b == 0xF6 || b == 0xC0 || b == 0xD0 ||
         b == 0xD2;
}

}  // namespace

Chosen choose_alu(Cpu& c, TInsn& t, const Insn& in) {
  // Two-byte opcodes share numbers with the rows below, so they must be turned away before the
  // opcode is looked at. LOCK forms are declined too.
  if (in.two || in.lock) return {};
  const unsigned b = in.op;
  const bool ours = (b < 0x40 && (b & 7) < 6) || (b >= 0x40 && b <= 0x4F) || (b >= 0x80 && b <= 0x85) ||
                    b == 0xA8 || b == 0xA9 || b == 0xF6 || b == 0xF7 || b == 0xFE || b == 0xFF ||
                    (b >= 0xC0 && b <= 0xC1) || (b >= 0xD0 && b <= 0xD3);
  if (!ours) return {};
  // The byte forms are settled first because the operand size doesn't affect them; o32 picks
  // between 16 and 32 bits only for the rest.
  if (byte_form(b)) return by_size<uint8_t>(c, t, in);
  return in.o32 ? by_size<uint32_t>(c, t, in) : by_size<uint16_t>(c, t, in);
}

}  // namespace cpu
