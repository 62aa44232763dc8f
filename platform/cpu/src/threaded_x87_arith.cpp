// The threaded engines' handlers of the frequent x87 arithmetic: FADD to
// FDIVR between registers (either direction, with pop) and with m32/m64
// operands, FCOM/FCOMP/FUCOM(P) with a register or m32/m64, FCOMPP,
// FUCOMPP, FSQRT, FCHS and FABS, each with its bookkeeping inline for the
// common case and the generic handler for everything else.
#include "threaded_x87.h"

namespace cpu {
namespace x87 {

namespace {

// ST(d) = ST(d) op ST(s), d and s being 0 and the ModRM's register (ToSti:
// d is the ModRM's), then pops; Op as D8 numbers it.
template <unsigned Op, bool ToSti, bool Pop>
[[gnu::noinline]] THREADED bool arith_reg(Cpu* c, const TInsn* ip) {
  const unsigned i = ip->in.rm;
  if (!may_start(c) || !valid(c, 0) || !valid(c, i)) return false;
  Ctx k(c->s.x87.cw);
  const Fp80 r = ToSti ? apply(k, Op, st(*c, i), st(*c, 0)) : apply(k, Op, st(*c, 0), st(*c, i));
  if (!plain(k)) return false;
  set_st(*c, ToSti ? i : 0, r);
  commit_plain(*c, k);
  if (Pop) pop(*c);
  record_reg(c, ip);
  return true;
}

template <bool ToSti, bool Pop> TFn arith_reg_by_op(unsigned op) {
  switch (op) {
    case 0: return fast_or_generic<arith_reg<0, ToSti, Pop>, esc_reg>;
    case 1: return fast_or_generic<arith_reg<1, ToSti, Pop>, esc_reg>;
    case 4: return fast_or_generic<arith_reg<4, ToSti, Pop>, esc_reg>;
    case 5: return fast_or_generic<arith_reg<5, ToSti, Pop>, esc_reg>;
    case 6: return fast_or_generic<arith_reg<6, ToSti, Pop>, esc_reg>;
    case 7: return fast_or_generic<arith_reg<7, ToSti, Pop>, esc_reg>;
    default: return nullptr;
  }
}

// ST(0) compared with the ModRM's register (FCOMPP and FUCOMPP: ST(1)), then pops.
template <bool Quiet, unsigned Pops>
[[gnu::noinline]] THREADED bool compare_reg(Cpu* c, const TInsn* ip) {
  const unsigned i = ip->in.rm;
  if (!may_start(c) || !valid(c, 0) || !valid(c, i)) return false;
  Ctx k(c->s.x87.cw);
  const uint16_t cc = compare(k, st(*c, 0), st(*c, i), Quiet);
  if (!plain(k)) return false;
  commit_plain(*c, k);
  set_cc(*c, cc, CcAll);
  for (unsigned n = 0; n < Pops; ++n) pop(*c);
  record_reg(c, ip);
  return true;
}
template <bool Quiet, unsigned Pops> constexpr TFn compare_reg_handler = fast_or_generic<compare_reg<Quiet, Pops>, esc_reg>;

// ST(0) = F(ST(0)).
template <Fp80 (*F)(Ctx&, const Fp80&)>
[[gnu::noinline]] THREADED bool on_top(Cpu* c, const TInsn* ip) {
  if (!may_start(c) || !valid(c, 0)) return false;
  Ctx k(c->s.x87.cw);
  const Fp80 r = F(k, st(*c, 0));
  if (!plain(k)) return false;
  set_st(*c, 0, r);
  commit_plain(*c, k);
  record_reg(c, ip);
  return true;
}

// FCHS and FABS: the sign bit of ST(0) kept by Keep, then flipped by Flip.
template <uint16_t Keep, uint16_t Flip>
THREADED Exit* sign_of_top(Cpu* c, const TInsn* ip) {
  if (!may_start(c) || !valid(c, 0)) return esc_reg(c, ip);
  const Fp80& a = st(*c, 0);
  set_st(*c, 0, Fp80{a.sig, uint16_t((a.se & (0x7FFF | Keep)) ^ Flip)});
  clear_c1(c);
  update_summary(*c);
  record_reg(c, ip);
  NEXT;
}

// An m32 or m64 real as a register value.
template <unsigned Size> Fp80 real_at(Ctx& k, const uint8_t* p) {
  if (Size == 4) return from_single(k, cpu::load<uint32_t>(p));
  return from_double(k, cpu::load<uint64_t>(p));
}

// ST(0) = ST(0) op m32/m64, or (FCOM, FCOMP: Op 2 and 3) ST(0) compared
// with it and popped by FCOMP.
template <unsigned Op, unsigned Size> struct ArithMem {
  template <class M> struct H {
    [[gnu::noinline]] static THREADED bool fast(Cpu* c, const TInsn* ip) {
      if (!may_start(c) || !valid(c, 0)) return false;
      uint32_t off;
      const uint8_t* p = operand_held<M, Size>(c, ip, off);
      if (!p) return false;
      Ctx k(c->s.x87.cw);
      if constexpr (Op == 2 || Op == 3) {
        const uint16_t cc = compare(k, st(*c, 0), real_at<Size>(k, p), false);
        if (!plain(k)) return false;
        commit_plain(*c, k);
        set_cc(*c, cc, CcAll);
        if (Op == 3) pop(*c);
      } else {
        const Fp80 r = apply(k, Op, st(*c, 0), real_at<Size>(k, p));
        if (!plain(k)) return false;
        set_st(*c, 0, r);
        commit_plain(*c, k);
      }
      record_mem(c, ip, off);
      return true;
    }
    static constexpr TFn fn = fast_or_generic<fast, EscMem<M>::fn>;
  };
};

template <unsigned Size> TFn arith_mem_by_op(unsigned reg, MemForm f) {
  switch (reg) {
    case 0: return by_form<ArithMem<0, Size>::template H>(f);
    case 1: return by_form<ArithMem<1, Size>::template H>(f);
    case 2: return by_form<ArithMem<2, Size>::template H>(f);
    case 3: return by_form<ArithMem<3, Size>::template H>(f);
    case 4: return by_form<ArithMem<4, Size>::template H>(f);
    case 5: return by_form<ArithMem<5, Size>::template H>(f);
    case 6: return by_form<ArithMem<6, Size>::template H>(f);
    default: return by_form<ArithMem<7, Size>::template H>(f);
  }
}

}  // namespace

TFn arith_reg_handler(const Insn& in) {
  const unsigned reg = in.reg, low = in.reg << 3 | in.rm;
  switch (in.op & 7) {
    case 0:  // D8: ST(0) = ST(0) op ST(i), FCOM, FCOMP
      if (reg == 2) return compare_reg_handler<false, 0>;
      if (reg == 3) return compare_reg_handler<false, 1>;
      return arith_reg_by_op<false, false>(reg);
    case 4:  // DC: ST(i) = ST(i) op ST(0)
      return arith_reg_by_op<true, false>(swapped_op(reg));
    case 6:  // DE: the same with pop, FCOMPP
      if (low == 0x19) return compare_reg_handler<false, 2>;
      return arith_reg_by_op<true, true>(swapped_op(reg));
    case 1:
      if (low == 0x20) return sign_of_top<0x8000, 0x8000>;                // FCHS
      if (low == 0x21) return sign_of_top<0, 0>;                          // FABS
      if (low == 0x3A) return fast_or_generic<on_top<sqrt>, esc_reg>;     // FSQRT
      return nullptr;
    case 5:  // FUCOM, FUCOMP
      if (reg == 4) return compare_reg_handler<true, 0>;
      if (reg == 5) return compare_reg_handler<true, 1>;
      return nullptr;
    case 2:
      return low == 0x29 ? compare_reg_handler<true, 2> : nullptr;  // FUCOMPP
    default:
      return nullptr;
  }
}

TFn arith_mem_handler(const Insn& in, MemForm f) {
  if ((in.op & 7) == 0) return arith_mem_by_op<4>(in.reg, f);
  if ((in.op & 7) == 4) return arith_mem_by_op<8>(in.reg, f);
  return nullptr;
}

}  // namespace x87
}  // namespace cpu
