// The threaded engine's data moves: MOV in its forms, LEA, MOVZX/MOVSX,
// XCHG, PUSH and POP, CBW/CWD, SETcc, and LODS, STOS and MOVS without a
// repeat prefix.
#include "threaded.h"

namespace cpu {

namespace {

// The choosers below put the operands' host addresses in r1 and r2 at decode, so the handler
// decodes nothing. A register copy cannot fault, which is why c->cur is not set here as it is in
// the memory forms. A store of T touches sizeof(T) bytes and leaves the rest of the register as it
// was.
template <class T>
THREADED Exit* mov_rr(Cpu* c, const TInsn* ip) {  // r2 = r1
  store<T>(ip->r2, load<T>(ip->r1));
  NEXT;
}
template <class T>
THREADED Exit* mov_ri(Cpu* c, const TInsn* ip) {  // r2 = imm
  store<T>(ip->r2, T(ip->in.imm));
  NEXT;
}
template <class T> struct MovLoad {  // r1 = [m]
  template <class M> struct H {
    static THREADED Exit* fn(Cpu* c, const TInsn* ip) {
      // Set before the access, because a fault raised in lin or read_mem is charged to the
      // instruction in c->cur. The register is stored after the read returns, so a faulting load
      // leaves it unchanged.
      c->cur = ip;
      store<T>(ip->r1, read_mem<T>(c, M::template lin<T>(c, ip, RightRead)));
      NEXT;
    }
  };
};
template <class T, bool Imm> struct MovStore {  // [m] = r1 or imm
  template <class M> struct H {
    static THREADED Exit* fn(Cpu* c, const TInsn* ip) {
      c->cur = ip;
      const T v = Imm ? T(ip->in.imm) : load<T>(ip->r1);
      write_mem<T>(c, M::template lin<T>(c, ip, RightWrite), v);
      NEXT;
    }
  };
};
// Computes the offset alone: no segment base, limit check or memory access, hence no fault. The
// result is cut to the operand size, so offset 0x12345678 with a 16-bit destination stores 0x5678.
template <class T, class Ea>
THREADED Exit* lea(Cpu* c, const TInsn* ip) {
  store<T>(ip->r1, T(Ea::off(ip)));
  NEXT;
}
// The cast through the signed type of S does the sign extension: byte 0x80 becomes 0xFFFFFF80 in a
// 32-bit T when Signed, and 0x00000080 otherwise.
template <class T, class S, bool Signed>
THREADED Exit* movx_rr(Cpu* c, const TInsn* ip) {
  const S v = load<S>(ip->r1);
  store<T>(ip->r2, Signed ? T(std::make_signed_t<S>(v)) : T(v));
  NEXT;
}
// Here r1 is the destination, whereas in movx_rr it is the source and r2 the destination; movx
// sets them to match.
template <class T, class S, bool Signed> struct MovxLoad {
  template <class M> struct H {
    static THREADED Exit* fn(Cpu* c, const TInsn* ip) {
      c->cur = ip;
      const S v = read_mem<S>(c, M::template lin<S>(c, ip, RightRead));
      store<T>(ip->r1, Signed ? T(std::make_signed_t<S>(v)) : T(v));
      NEXT;
    }
  };
};
template <class T>
THREADED Exit* xchg_rr(Cpu* c, const TInsn* ip) {
  const T a = load<T>(ip->r1);
  store<T>(ip->r1, load<T>(ip->r2));
  store<T>(ip->r2, a);
  NEXT;
}
template <class T> struct XchgMem {
  template <class M> struct H {
    static THREADED Exit* fn(Cpu* c, const TInsn* ip) {
      c->cur = ip;
      T old;
      // Both rights are asked for before the old value is read. The callback saves that value and
      // hands back the register's, and r1 is overwritten after modify_mem returns, so a fault
      // leaves the register intact.
      modify_mem<T>(c, M::template lin<T>(c, ip, RightRead | RightWrite), [&](T v) {
        old = v;
        return load<T>(ip->r1);
      });
      store<T>(ip->r1, old);
      NEXT;
    }
  };
};

// ---- the stack ----
template <class S, class T>
THREADED Exit* push_r(Cpu* c, const TInsn* ip) {
  c->cur = ip;
  // The register is read before push moves ESP, so PUSH ESP stores the value from before the
  // instruction.
  S::template push<T>(c, ip, load<T>(ip->r1));
  NEXT;
}
template <class S, class T>
THREADED Exit* push_i(Cpu* c, const TInsn* ip) {
  c->cur = ip;
  S::template push<T>(c, ip, T(ip->in.imm));
  NEXT;
}
template <class S, class T>
THREADED Exit* pop_r(Cpu* c, const TInsn* ip) {
  c->cur = ip;
  const T v = S::template pop<T>(c, ip);
  store<T>(ip->r1, v);  // after ESP moved: POP ESP loads the value read
  NEXT;
}
// S fixes the stack's width and the shape of SS, while the operand size picks T; the two are
// independent, so a 16-bit push on a 32-bit stack has its own handler.
template <class S>
Chosen stack_op(Cpu& c, TInsn& t, const Insn& in) {
  const unsigned b = in.op;
  if (b >= 0x50 && b <= 0x5F) {
    t.r1 = reg_operand(c, b & 7, in.o32 ? 4 : 2);
    if (b < 0x58) return {in.o32 ? push_r<S, uint32_t> : push_r<S, uint16_t>, BlockEnd::None, 0};
    return {in.o32 ? pop_r<S, uint32_t> : pop_r<S, uint16_t>, BlockEnd::None, 0};
  }
  // PUSH imm8 is sign-extended once at decode, in the copy push_i reads: 0xFF becomes 0xFFFFFFFF,
  // which a 16-bit push cuts to 0xFFFF.
  if (b == 0x6A) t.in.imm = uint32_t(int32_t(int8_t(in.imm)));
  return {in.o32 ? push_i<S, uint32_t> : push_i<S, uint16_t>, BlockEnd::None, 0};
}

// With a 32-bit operand AX is sign-extended into EAX, otherwise AL into AX: AL = 0x80 gives AX =
// 0xFF80.
THREADED Exit* cbw(Cpu* c, const TInsn* ip) {
  if (ip->in.o32) c->s.r[EAX] = uint32_t(int32_t(int16_t(c->s.r[EAX])));
  else set_reg16(*c, EAX, uint32_t(int32_t(int8_t(c->s.r[EAX]))));
  NEXT;
}
THREADED Exit* cwd(Cpu* c, const TInsn* ip) {
  if (ip->in.o32) c->s.r[EDX] = (c->s.r[EAX] & 0x80000000u) ? 0xFFFFFFFFu : 0;
  else set_reg16(*c, EDX, (c->s.r[EAX] & 0x8000) ? 0xFFFF : 0);
  NEXT;
}
THREADED Exit* setcc_r(Cpu* c, const TInsn* ip) {
  store<uint8_t>(ip->r2, condition(*c, ip->cc) ? 1 : 0);
  NEXT;
}

// ---- LODS, STOS, MOVS without a repeat prefix ----
template <class T, bool A32> inline void step_index(Cpu* c, unsigned r) {
  const int32_t step = (c->s.eflags & FlagDF) ? -int32_t(sizeof(T)) : int32_t(sizeof(T));
  if (A32) c->s.r[r] += uint32_t(step);
  else set_reg16(*c, r, c->s.r[r] + uint32_t(step));
}
template <class T, bool A32> inline uint32_t index_of(Cpu* c, unsigned r) {
  return A32 ? c->s.r[r] : c->s.r[r] & 0xFFFF;
}
// The linear address of a string operand at off in segment seg. Fits: the
// segment's shape fits the address size (flat with 32-bit addressing, 64
// KiB with 16-bit), so that only the end of the operand is checked.
template <class T, bool A32, bool Fits>
inline uint32_t string_lin(Cpu* c, unsigned seg, uint32_t off, uint8_t right) {
  if constexpr (!Fits) {
    return seg_addr(*c, seg, off, sizeof(T), right);
  } else {
    // Tests the last byte of the operand without adding to off, which could wrap. A 16-bit word at
    // 0xFFFE passes and one at 0xFFFF faults; for a byte the test is never true.
    if (off > (A32 ? 0xFFFFFFFFu : 0xFFFFu) - (sizeof(T) - 1)) raise_seg(*c, seg);
    return c->s.seg[seg].base + off;
  }
}
template <class T, bool A32, bool Fits>
THREADED Exit* lods(Cpu* c, const TInsn* ip) {
  c->cur = ip;
  // ESI moves after the read has succeeded, so a faulting LODS can be started again with its index
  // unchanged.
  const T v = read_mem<T>(c, string_lin<T, A32, Fits>(c, ip->in.seg, index_of<T, A32>(c, ESI), RightRead));
  store<T>(&c->s.r[EAX], v);
  step_index<T, A32>(c, ESI);
  NEXT;
}
template <class T, bool A32, bool Fits>
THREADED Exit* stos(Cpu* c, const TInsn* ip) {
  c->cur = ip;
  // The destination is ES whatever segment the instruction names; a segment override applies to
  // the source of LODS and MOVS.
  write_mem<T>(c, string_lin<T, A32, Fits>(c, SegES, index_of<T, A32>(c, EDI), RightWrite), load<T>(&c->s.r[EAX]));
  step_index<T, A32>(c, EDI);
  NEXT;
}
template <class T, bool A32, bool Fits>
THREADED Exit* movs(Cpu* c, const TInsn* ip) {
  c->cur = ip;
  // The read comes before the destination is checked, so a source fault is raised first. Both
  // indexes wait until the write is done, since a fault between the two steps would otherwise
  // leave one of them moved.
  const T v = read_mem<T>(c, string_lin<T, A32, Fits>(c, ip->in.seg, index_of<T, A32>(c, ESI), RightRead));
  write_mem<T>(c, string_lin<T, A32, Fits>(c, SegES, index_of<T, A32>(c, EDI), RightWrite), v);
  step_index<T, A32>(c, ESI);
  step_index<T, A32>(c, EDI);
  NEXT;
}
template <template <class, bool, bool> class F, bool Fits>
TFn string_by_size(const Insn& in, bool byte) {
  if (byte) return in.a32 ? F<uint8_t, true, Fits>::fn : F<uint8_t, false, Fits>::fn;
  if (in.o32) return in.a32 ? F<uint32_t, true, Fits>::fn : F<uint32_t, false, Fits>::fn;
  return in.a32 ? F<uint16_t, true, Fits>::fn : F<uint16_t, false, Fits>::fn;
}
// The string instruction of its size on the segments it reads (bit i:
// segment i), whose shapes may fit its address size.
template <template <class, bool, bool> class F>
TFn string_form(const Cpu& c, const Insn& in, bool byte, unsigned segs) {
  const unsigned shaped = in.a32 ? c.flat_mask : c.small_mask;
  // One segment of the wrong shape is enough to need the full check: MOVS with a fitting source
  // but an unfitting ES takes the Fits = false handler. The Fits handlers do not test the shape
  // again, so they are right only while the masks they were chosen under hold.
  return (shaped & segs) == segs ? string_by_size<F, true>(in, byte) : string_by_size<F, false>(in, byte);
}
// Wrappers that let string_by_size take a handler as a template argument, which a function
// template cannot be.
template <class T, bool A32, bool Fits> struct Lods { static constexpr TFn fn = lods<T, A32, Fits>; };
template <class T, bool A32, bool Fits> struct Stos { static constexpr TFn fn = stos<T, A32, Fits>; };
template <class T, bool A32, bool Fits> struct Movs { static constexpr TFn fn = movs<T, A32, Fits>; };

// ---- choice ----
template <class T>
Chosen mov_forms(Cpu& c, TInsn& t, const Insn& in) {
  const unsigned b = in.op, n = sizeof(T);
  if (b >= 0x88 && b <= 0x8B) {
    const bool to_rm = b < 0x8A;
    if (in.mod == 3) {
      t.r2 = reg_operand(c, to_rm ? in.rm : in.reg, n);
      t.r1 = reg_operand(c, to_rm ? in.reg : in.rm, n);
      return {mov_rr<T>, BlockEnd::None, 0};
    }
    // r1 is the ModRM's register in both directions: the value MovStore writes, or the place
    // MovLoad fills.
    t.r1 = reg_operand(c, in.reg, n);
    set_mem_operands(c, t, in);
    const MemForm f = mem_form(c, in);
    return {to_rm ? by_form<MovStore<T, false>::template H>(f) : by_form<MovLoad<T>::template H>(f), BlockEnd::None,
            0};
  }
  if (b >= 0xA0 && b <= 0xA3) {
    t.r1 = reg_operand(c, EAX, n);
    set_mem_operands(c, t, in);
    const MemForm f = mem_form(c, in);
    return {b < 0xA2 ? by_form<MovLoad<T>::template H>(f) : by_form<MovStore<T, false>::template H>(f),
            BlockEnd::None, 0};
  }
  if (b >= 0xB0 && b <= 0xBF) {
    t.r2 = reg_operand(c, b & 7, n);
    return {mov_ri<T>, BlockEnd::None, 0};
  }
  if (b == 0xC6 || b == 0xC7) {
    // Only /0 is a MOV here; an empty Chosen leaves the other encodings to the instruction's row.
    if (in.reg != 0) return {};
    if (in.mod == 3) {
      t.r2 = reg_operand(c, in.rm, n);
      return {mov_ri<T>, BlockEnd::None, 0};
    }
    set_mem_operands(c, t, in);
    return {by_form<MovStore<T, true>::template H>(mem_form(c, in)), BlockEnd::None, 0};
  }
  if (b == 0x86 || b == 0x87) {
    t.r1 = reg_operand(c, in.reg, n);
    if (in.mod == 3) {
      t.r2 = reg_operand(c, in.rm, n);
      return {xchg_rr<T>, BlockEnd::None, 0};
    }
    set_mem_operands(c, t, in);
    return {by_form<XchgMem<T>::template H>(mem_form(c, in)), BlockEnd::None, 0};
  }
  // 0x90 is left out: it would exchange EAX with itself, and it falls to the empty result below.
  if (b >= 0x91 && b <= 0x97) {
    t.r1 = reg_operand(c, EAX, n);
    t.r2 = reg_operand(c, b & 7, n);
    return {xchg_rr<T>, BlockEnd::None, 0};
  }
  if (b == 0x8D) {
    // A register operand has no address to compute, so this form goes to the row.
    if (in.mod == 3) return {};
    t.r1 = reg_operand(c, in.reg, n);
    set_mem_operands(c, t, in);
    if (in.a32) return {in.index < 8 ? lea<T, EaFull32> : lea<T, EaBase32>, BlockEnd::None, 0};
    return {in.index < 8 ? lea<T, EaFull16> : lea<T, EaBase16>, BlockEnd::None, 0};
  }
  return {};
}

template <class T, class S, bool Signed>
Chosen movx(Cpu& c, TInsn& t, const Insn& in) {
  if (in.mod == 3) {
    t.r2 = reg_operand(c, in.reg, sizeof(T));
    t.r1 = reg_operand(c, in.rm, sizeof(S));
    return {movx_rr<T, S, Signed>, BlockEnd::None, 0};
  }
  t.r1 = reg_operand(c, in.reg, sizeof(T));
  set_mem_operands(c, t, in);
  return {by_form<MovxLoad<T, S, Signed>::template H>(mem_form(c, in)), BlockEnd::None, 0};
}
template <class T>
Chosen movx_forms(Cpu& c, TInsn& t, const Insn& in) {
  switch (in.op) {
    case 0xB6: return movx<T, uint8_t, false>(c, t, in);
    case 0xB7: return movx<T, uint16_t, false>(c, t, in);
    case 0xBE: return movx<T, uint8_t, true>(c, t, in);
    // choose_move lets four opcodes through, so the default is 0xBF.
    default: return movx<T, uint16_t, true>(c, t, in);
  }
}

}  // namespace

Chosen choose_move(Cpu& c, TInsn& t, const Insn& in) {
  if (in.lock) return {};
  const unsigned b = in.op;
  if (in.two) {
    if (b == 0xB6 || b == 0xB7 || b == 0xBE || b == 0xBF)
      return in.o32 ? movx_forms<uint32_t>(c, t, in) : movx_forms<uint16_t>(c, t, in);
    // SETcc to memory is not handled here and goes to the row. The low four bits of the opcode are
    // the condition, so 0x94 gives 4.
    if (b >= 0x90 && b <= 0x9F && in.mod == 3) {
      t.r2 = reg_operand(c, in.rm, 1);
      t.cc = uint8_t(b & 15);
      return {setcc_r, BlockEnd::None, 0};
    }
    return {};
  }
  if ((b >= 0x50 && b <= 0x5F) || b == 0x68 || b == 0x6A) {
    const bool flat = c.flat_mask & (1u << SegSS), small = c.small_mask & (1u << SegSS);
    // The fast stack forms need SS to have the shape that fits the stack's width, flat for 32 bits
    // and 64 KiB for 16; any other SS takes the SegAny form.
    if (c.stack32) return flat ? stack_op<Stack<true, SegFlat>>(c, t, in) : stack_op<Stack<true, SegAny>>(c, t, in);
    return small ? stack_op<Stack<false, SegSmall>>(c, t, in) : stack_op<Stack<false, SegAny>>(c, t, in);
  }
  if (b == 0x98) return {cbw, BlockEnd::None, 0};
  if (b == 0x99) return {cwd, BlockEnd::None, 0};
  const unsigned src = 1u << in.seg, dst = 1u << SegES;
  // With a repeat prefix these opcodes pass on to mov_forms, which matches none of them and
  // returns an empty Chosen.
  if (!in.rep && (b == 0xAC || b == 0xAD)) return {string_form<Lods>(c, in, b == 0xAC, src), BlockEnd::None, 0};
  if (!in.rep && (b == 0xAA || b == 0xAB)) return {string_form<Stos>(c, in, b == 0xAA, dst), BlockEnd::None, 0};
  if (!in.rep && (b == 0xA4 || b == 0xA5)) return {string_form<Movs>(c, in, b == 0xA4, src | dst), BlockEnd::None, 0};
  // The byte opcodes ignore the operand size, so they are sorted out before o32 is looked at.
  // Opcodes that are no move also get this far and are turned away by mov_forms.
  const bool byte = b == 0x88 || b == 0x8A || b == 0xA0 || b == 0xA2 || (b >= 0xB0 && b <= 0xB7) || b == 0xC6 ||
                    b == 0x86;
  if (byte) return mov_forms<uint8_t>(c, t, in);
  return in.o32 ? mov_forms<uint32_t>(c, t, in) : mov_forms<uint16_t>(c, t, in);
}

}  // namespace cpu
