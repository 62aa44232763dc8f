// The threaded engine's control transfers, which end blocks: conditional
// jumps (alone, and fused with the ALU operation, INC or DEC before them),
// direct jumps and calls, returns, indirect jumps and calls, LOOP and
// JCXZ.
#include "alu.h"
#include "threaded.h"

namespace cpu {

namespace {

// Leaves the block through exit[0] or, when second is true, exit[1]. For a Branch these are the
// next instruction and the target, so callers pass the outcome of the condition. EIP is written
// only here, from the exit itself.
inline Exit* take(Cpu* c, const TInsn* ip, bool second) {
  Exit* x = ip->exit + second;
  c->s.eip = x->eip;
  return x;
}

// Neither EIP nor an exit is needed: decoding went on at the target, so the next handler in the
// block is already the target's.
THREADED Exit* jump_on(Cpu* c, const TInsn* ip) { NEXT; }  // a jump the block follows
THREADED Exit* jump(Cpu* c, const TInsn* ip) { return take(c, ip, false); }
THREADED Exit* jcc(Cpu* c, const TInsn* ip) { return take(c, ip, condition(*c, ip->cc)); }

// ---- fused compare and jump ----
// Conditions by kind (cc >> 1): O B Z BE S P L LE.
template <unsigned Kind, class T>
inline bool after_sub(T a, T b, T r) {
  using S = std::make_signed_t<T>;
  // Overflow needs operands of different sign and a result whose sign differs from a. For bytes,
  // 80h - 01h = 7Fh: 81h & FFh is 81h, whose top bit is 1. The unsigned and signed orders below
  // compare a and b directly and so need no flags.
  if constexpr (Kind == 0) return T((a ^ b) & (a ^ r)) >> (bits<T>() - 1);
  else if constexpr (Kind == 1) return a < b;
  else if constexpr (Kind == 2) return a == b;
  else if constexpr (Kind == 3) return a <= b;
  else if constexpr (Kind == 4) return S(r) < 0;
  else if constexpr (Kind == 5) return parity_table[r & 0xFF] != 0;
  else if constexpr (Kind == 6) return S(a) < S(b);
  else return S(a) <= S(b);
}
template <unsigned Kind, class T>
inline bool after_logic(T r) {  // CF and OF clear
  using S = std::make_signed_t<T>;
  // With CF and OF clear the conditions shrink: BE is just Z, L is just S, and LE is zero or
  // negative.
  if constexpr (Kind == 0 || Kind == 1) return false;
  else if constexpr (Kind == 2 || Kind == 3) return r == 0;
  else if constexpr (Kind == 4 || Kind == 6) return S(r) < 0;
  else if constexpr (Kind == 5) return parity_table[r & 0xFF] != 0;
  else return S(r) <= 0;
}
// Test: false CMP, true TEST. Imm: the second operand is the immediate.
template <unsigned Kind, class T, bool Test, bool Imm>
THREADED Exit* fused_r(Cpu* c, const TInsn* ip) {
  // Compares two registers, or a register and an immediate, and jumps in one step. Nothing here
  // can fault, so c->cur isn't set.
  const T a = load<T>(ip->r2), b = Imm ? T(ip->in.imm) : load<T>(ip->r1);
  bool cond;
  if (Test) {
    const T r = T(a & b);
    // The condition below doesn't use the recorded flags, but the code at either exit may still
    // read them, so they are set all the same.
    set_lazy(*c, LfLogic, sizeof(T), r, 0, 0);
    cond = after_logic<Kind, T>(r);
  } else {
    const T r = T(a - b);
    set_lazy(*c, LfSub, sizeof(T), r, a, b);
    cond = after_sub<Kind, T>(a, b, r);
  }
  // The low bit of cc negates the condition. JNE has cc 5, kind 2: with a = b = 3, cond is true
  // and the bit is 1, so they are equal and the first exit, the next instruction, is taken.
  return take(c, ip, cond != bool(ip->cc & 1));
}
// Kind 2 (Z) and 4 (S) straight from the result, others (0) from the flags.
template <unsigned Kind, class T, bool Dec>
THREADED Exit* fused_inc_dec(Cpu* c, const TInsn* ip) {
  const T r = inc_dec<T>(*c, load<T>(ip->r2), Dec);
  store<T>(ip->r2, r);
  // Zero and sign follow from the result alone. The other conditions can depend on more, such as
  // the carry, which INC and DEC leave from earlier code, so they go through condition after
  // inc_dec has updated the flags.
  if constexpr (Kind == 2) return take(c, ip, (r == 0) != bool(ip->cc & 1));
  else if constexpr (Kind == 4) return take(c, ip, (std::make_signed_t<T>(r) < 0) != bool(ip->cc & 1));
  else return take(c, ip, condition(*c, ip->cc));
}
// ADD, OR, ADC, SBB, AND, SUB or XOR of registers (r2 op= r1 or imm).
template <unsigned Op, class T, bool Imm, unsigned Kind>
THREADED Exit* fused_alu(Cpu* c, const TInsn* ip) {
  // The flags must be set by alu before condition reads them. For ADC and SBB, alu also takes the
  // carry left by earlier instructions.
  const T r = alu<Op, T>(*c, load<T>(ip->r2), Imm ? T(ip->in.imm) : load<T>(ip->r1));
  store<T>(ip->r2, r);
  if constexpr (Kind == 2) return take(c, ip, (r == 0) != bool(ip->cc & 1));
  else if constexpr (Kind == 4) return take(c, ip, (std::make_signed_t<T>(r) < 0) != bool(ip->cc & 1));
  else return take(c, ip, condition(*c, ip->cc));
}
// CMP with memory: Load r1 - [m], else [m] - (r1 or imm).
template <class T, bool Load, bool Imm> struct FusedCmpMem {
  template <class M> struct H {
    static THREADED Exit* fn(Cpu* c, const TInsn* ip) {
      // The fused handler can still fault on its read, so it sets c->cur like the plain one. The
      // flags are recorded only after the read, and before condition, which depends on them.
      c->cur = ip;
      const T m = read_mem<T>(c, M::template lin<T>(c, ip, RightRead));
      const T o = Imm ? T(ip->in.imm) : load<T>(ip->r1);
      const T a = Load ? o : m, b = Load ? m : o;
      set_lazy(*c, LfSub, sizeof(T), T(a - b), a, b);
      return take(c, ip, condition(*c, ip->cc));
    }
  };
};

template <class T, bool Test, bool Imm>
TFn fused_kind(unsigned kind) {
  // Indexed by cc >> 1; the negating low bit stays out of the table and is applied at run time, so
  // eight entries serve all sixteen conditions.
  static constexpr TFn fns[8] = {fused_r<0, T, Test, Imm>, fused_r<1, T, Test, Imm>, fused_r<2, T, Test, Imm>,
                                 fused_r<3, T, Test, Imm>, fused_r<4, T, Test, Imm>, fused_r<5, T, Test, Imm>,
                                 fused_r<6, T, Test, Imm>, fused_r<7, T, Test, Imm>};
  return fns[kind];
}
template <unsigned Op, class T, bool Imm>
TFn fused_alu_kind(unsigned kind) {
  // Only Z and S have shortcuts. Every other kind shares instance 0, which is right because that
  // one reads ip->cc rather than its template argument.
  return kind == 2 ? fused_alu<Op, T, Imm, 2> : kind == 4 ? fused_alu<Op, T, Imm, 4> : fused_alu<Op, T, Imm, 0>;
}
template <class T, bool Imm>
TFn fused_alu_op(unsigned op, unsigned kind) {
  switch (op) {
    case 0: return fused_alu_kind<0, T, Imm>(kind);
    case 1: return fused_alu_kind<1, T, Imm>(kind);
    case 2: return fused_alu_kind<2, T, Imm>(kind);
    case 3: return fused_alu_kind<3, T, Imm>(kind);
    case 4: return fused_alu_kind<4, T, Imm>(kind);
    case 5: return fused_alu_kind<5, T, Imm>(kind);
    default: return fused_alu_kind<6, T, Imm>(kind);
  }
}
template <class T, bool Dec>
TFn fused_inc_dec_kind(unsigned kind) {
  return kind == 2 ? fused_inc_dec<2, T, Dec> : kind == 4 ? fused_inc_dec<4, T, Dec> : fused_inc_dec<0, T, Dec>;
}

// The fused form of prev (already chosen as its plain handler, operands
// set) and the conditional jump with condition cc after it.
template <class T>
TFn fused_of(Cpu& c, const TInsn& prev, unsigned cc) {
  const Insn& in = prev.in;
  const unsigned b = in.op, kind = cc >> 1;
  // 38-3D are the CMP rows, and reg 7 selects CMP among 80-83. The handlers rely on the operands
  // and the sign-extended immediate that choose_alu has already put into prev.
  const bool cmp_rows = (b >= 0x38 && b <= 0x3D) || ((b >= 0x80 && b <= 0x83) && in.reg == 7);
  const bool test_rows = b == 0x84 || b == 0x85 || b == 0xA8 || b == 0xA9 || ((b == 0xF6 || b == 0xF7) && in.reg < 2);
  const bool imm = b == 0x3C || b == 0x3D || (b >= 0x80 && b <= 0x83) || b == 0xA8 || b == 0xA9 || b == 0xF6 || b == 0xF7;
  // The accumulator rows are listed by opcode because they have no ModRM byte, so in.mod says
  // nothing about them.
  if ((cmp_rows || test_rows) && (in.mod == 3 || b == 0x3C || b == 0x3D || b == 0xA8 || b == 0xA9)) {
    if (test_rows) return imm ? fused_kind<T, true, true>(kind) : fused_kind<T, true, false>(kind);
    return imm ? fused_kind<T, false, true>(kind) : fused_kind<T, false, false>(kind);
  }
  if (cmp_rows) {
    const MemForm f = mem_form(c, in);
    if (imm) return by_form<FusedCmpMem<T, false, true>::template H>(f);
    // 38h and 39h subtract the register from memory; 3Ah and 3Bh subtract memory from the
    // register. The order matters for every condition except equality.
    return b >= 0x3A ? by_form<FusedCmpMem<T, true, false>::template H>(f)
                     : by_form<FusedCmpMem<T, false, false>::template H>(f);
  }
  // The other ALU rows with register operands: 00-35 (r/m forms with mod 3,
  // accumulator and immediate) and 80-83.
  const bool acc_imm = b < 0x40 && (b & 7) >= 4;
  // CMP is left out as it was handled above. A memory operand in these rows, or in TEST, finds no
  // fused form, and the function ends with null.
  const bool alu_rows = (b < 0x40 && (b & 7) < 6 && (b >> 3) != 7) || (b >= 0x80 && b <= 0x83 && in.reg != 7);
  if (alu_rows && (acc_imm || in.mod == 3)) {
    const unsigned op = b < 0x40 ? b >> 3 : in.reg;
    return b >= 0x80 || acc_imm ? fused_alu_op<T, true>(op, kind) : fused_alu_op<T, false>(op, kind);
  }
  const bool dec_r = b >= 0x48 && b <= 0x4F, inc_r = b >= 0x40 && b <= 0x47;
  if (dec_r) return fused_inc_dec_kind<T, true>(kind);
  if (inc_r) return fused_inc_dec_kind<T, false>(kind);
  return nullptr;
}

// ---- calls, returns, indirect transfers ----
template <class S, class T>
THREADED Exit* call_rel(Cpu* c, const TInsn* ip) {
  // The push may fault, so it comes before EIP changes. The return address is that of the next
  // instruction, cut to the operand size.
  c->cur = ip;
  S::template push<T>(c, ip, T(ip->eip + ip->in.len));
  return take(c, ip, false);
}
template <class S, class T>
THREADED Exit* ret_near(Cpu* c, const TInsn* ip) {
  c->cur = ip;
  const uint32_t sp = c->s.r[ESP] & (S::wide ? 0xFFFFFFFFu : 0xFFFFu);
  const uint32_t target = read_mem<T>(c, S::template at<T>(c, ip, sp, RightRead));
  if (target > c->s.seg[SegCS].limit) raise_gp0(*c);
  // C2h also releases its immediate: with ESP 1000h, a 32-bit return and an immediate of 8, ESP
  // becomes 100Ch. On a 16-bit stack only SP moves and wraps: FFFEh plus 2 gives 0, with the upper
  // half of ESP kept.
  const uint32_t nsp = sp + sizeof(T) + (ip->in.op == 0xC2 ? ip->in.imm : 0);
  c->s.r[ESP] = S::wide ? nsp : (c->s.r[ESP] & 0xFFFF0000u) | (nsp & 0xFFFF);
  c->s.eip = target;
  return ip->exit;
}
// The target of FF /2 and /4 from a register (M void) or memory.
template <class T, class M> inline uint32_t indirect_target(Cpu* c, const TInsn* ip) {
  if constexpr (std::is_void_v<M>) return load<T>(ip->r2);
  else return read_mem<T>(c, M::template lin<T>(c, ip, RightRead));
}
// One template serves both jumps and calls, through registers and memory. T sets the width of the
// target, so a 16-bit transfer clears the upper half of EIP.
template <class T, class S, bool Call> struct Indirect {
  template <class M> struct H {
    static THREADED Exit* fn(Cpu* c, const TInsn* ip) {
      c->cur = ip;
      // The target is read and checked before the push. An operand addressed through ESP thus uses
      // the value from before the call, and a bad target faults with the stack untouched.
      const uint32_t target = indirect_target<T, M>(c, ip);
      if (target > c->s.seg[SegCS].limit) raise_gp0(*c);
      if (Call) S::template push<T>(c, ip, T(ip->eip + ip->in.len));
      c->s.eip = target;
      return ip->exit;
    }
  };
};
template <bool A32>
THREADED Exit* loop(Cpu* c, const TInsn* ip) {
  // The address size, not the operand size, chooses between CX and ECX.
  const uint32_t am = A32 ? 0xFFFFFFFFu : 0xFFFFu;
  bool go;
  if (ip->in.op == 0xE3) {
    go = (c->s.r[ECX] & am) == 0;
  } else {
    // The count drops without touching the flags, and with CX the upper half of ECX survives. From
    // ECX 00010000h, CX wraps to FFFFh, ECX becomes 0001FFFFh and the jump is taken: a count of 0
    // means 65536 rounds.
    const uint32_t cx = (c->s.r[ECX] - 1) & am;
    c->s.r[ECX] = (c->s.r[ECX] & ~am) | cx;
    go = cx != 0;
    // Condition 4 is Z: E0h goes on only while it is clear, E1h only while it is set. E2h looks at
    // the count alone.
    if (ip->in.op == 0xE0) go = go && !condition(*c, 4);
    if (ip->in.op == 0xE1) go = go && condition(*c, 4);
  }
  return take(c, ip, go);
}

template <class S>
Chosen stack_transfer(Cpu& c, TInsn& t, const Insn& in, uint32_t next) {
  const unsigned b = in.op;
  if (b == 0xE8) {
    const uint32_t target = in.o32 ? next + in.imm : (next + in.imm) & 0xFFFF;
    // A target beyond the CS limit can't become a direct exit, so the call is declined here and
    // gets no specialised handler.
    if (target > c.s.seg[SegCS].limit) return {};
    return {in.o32 ? call_rel<S, uint32_t> : call_rel<S, uint16_t>, BlockEnd::Direct, target};
  }
  if (b == 0xC2 || b == 0xC3) return {in.o32 ? ret_near<S, uint32_t> : ret_near<S, uint16_t>, BlockEnd::Indirect, 0};
  // FF /2 and /4
  const bool call = in.reg == 2;
  if (in.mod == 3) {
    // In the register form M is void, so indirect_target reads r2 directly and no memory operand
    // is set up.
    t.r2 = reg_operand(c, in.rm, in.o32 ? 4 : 2);
    TFn fn = in.o32 ? (call ? Indirect<uint32_t, S, true>::template H<void>::fn : Indirect<uint32_t, S, false>::template H<void>::fn)
                    : (call ? Indirect<uint16_t, S, true>::template H<void>::fn : Indirect<uint16_t, S, false>::template H<void>::fn);
    return {fn, BlockEnd::Indirect, 0};
  }
  set_mem_operands(c, t, in);
  const MemForm f = mem_form(c, in);
  TFn fn = in.o32 ? (call ? by_form<Indirect<uint32_t, S, true>::template H>(f) : by_form<Indirect<uint32_t, S, false>::template H>(f))
                  : (call ? by_form<Indirect<uint16_t, S, true>::template H>(f) : by_form<Indirect<uint16_t, S, false>::template H>(f));
  return {fn, BlockEnd::Indirect, 0};
}

// Adds the stack width as a constant, which ret_near needs to mask ESP itself; Stack takes it only
// as a template parameter.
template <bool S32, class Seg> struct StackOf : Stack<S32, Seg> {
  static constexpr bool wide = S32;
};

}  // namespace

Chosen choose_control(Cpu& c, TInsn& t, const Insn& in) {
  if (in.lock) return {};
  const unsigned b = in.op;
  const uint32_t next = t.eip + in.len;
  const uint32_t limit = c.s.seg[SegCS].limit;
  // Targets are relative to the next instruction. With 16-bit operands they wrap within 64K: FFF0h
  // plus 20h gives 0010h.
  auto rel = [&](uint32_t disp) { return in.o32 ? next + disp : (next + disp) & 0xFFFF; };
  if ((!in.two && b >= 0x70 && b <= 0x7F) || (in.two && b >= 0x80 && b <= 0x8F)) {
    // The short form holds a signed byte: FEh is -2, so with next at 1000h the target is 0FFEh.
    // The two-byte form uses its immediate in full.
    const uint32_t target = rel(in.two ? in.imm : uint32_t(int32_t(int8_t(in.imm))));
    if (target > limit) return {};
    // Both encodings keep the condition in the low four bits: 74h and 0F 84h each give 4.
    t.cc = uint8_t(b & 15);
    return {jcc, BlockEnd::Branch, target};
  }
  if (in.two) return {};
  if (b == 0xEB || b == 0xE9) {
    const uint32_t target = rel(b == 0xEB ? uint32_t(int32_t(int8_t(in.imm))) : in.imm);
    if (target > limit) return {};
    return {jump, BlockEnd::Direct, target};
  }
  if (b >= 0xE0 && b <= 0xE3) {
    const uint32_t target = rel(uint32_t(int32_t(int8_t(in.imm))));
    if (target > limit) return {};
    return {in.a32 ? loop<true> : loop<false>, BlockEnd::Branch, target};
  }
  if (b == 0xE8 || b == 0xC2 || b == 0xC3 || (b == 0xFF && (in.reg == 2 || in.reg == 4))) {
    // The flat shape is used only with a 32-bit stack and the small one only with a 16-bit stack;
    // other pairings take SegAny, which checks each access through seg_addr.
    const bool flat = c.flat_mask & (1u << SegSS), small = c.small_mask & (1u << SegSS);
    if (c.stack32) return flat ? stack_transfer<StackOf<true, SegFlat>>(c, t, in, next)
                               : stack_transfer<StackOf<true, SegAny>>(c, t, in, next);
    return small ? stack_transfer<StackOf<false, SegSmall>>(c, t, in, next)
                 : stack_transfer<StackOf<false, SegAny>>(c, t, in, next);
  }
  return {};
}

TFn jump_on_handler() { return jump_on; }

TFn choose_fused(Cpu& c, const TInsn& prev, unsigned cc) {
  const Insn& in = prev.in;
  // Must agree with choose_alu on width: prev's operand pointers were set for that size, and the
  // fused handler loads and stores through them with its own T.
  if (in.two || in.lock) return nullptr;
  const unsigned b = in.op;
  const bool byte = (b < 0x40 && !(b & 1)) || b == 0x80 || b == 0x82 || b == 0x84 || b == 0xA8 || b == 0xF6;
  if (byte) return fused_of<uint8_t>(c, prev, cc);
  return in.o32 ? fused_of<uint32_t>(c, prev, cc) : fused_of<uint16_t>(c, prev, cc);
}

}  // namespace cpu
