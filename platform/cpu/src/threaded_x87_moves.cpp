// The threaded engines' handlers of the frequent x87 moves: FLD m32, m64
// and m80, FILD m16/m32, FST/FSTP m32/m64, FSTP m80, FIST/FISTP m16/m32,
// FLD/FST/FSTP ST(i), FXCH and FNSTSW AX, each with its bookkeeping inline
// for the common case and the generic handler for everything else.
#include "threaded_x87.h"

namespace cpu {
namespace x87 {

namespace {

// FLD ST(i).
THREADED Exit* load_reg(Cpu* c, const TInsn* ip) {
  const unsigned i = ip->in.rm;
  if (!may_start(c) || !valid(c, i) || !room(c)) return esc_reg(c, ip);
  const Fp80 v = st(*c, i);
  push(*c, v);
  clear_c1(c);
  record_reg(c, ip);
  NEXT;
}

// FST/FSTP ST(i).
template <bool Pop>
THREADED Exit* store_reg(Cpu* c, const TInsn* ip) {
  if (!may_start(c) || !valid(c, 0)) return esc_reg(c, ip);
  set_st(*c, ip->in.rm, st(*c, 0));
  clear_c1(c);
  if (Pop) pop(*c);
  record_reg(c, ip);
  NEXT;
}

// FXCH ST(i).
THREADED Exit* exchange(Cpu* c, const TInsn* ip) {
  const unsigned i = ip->in.rm;
  if (!may_start(c) || !valid(c, 0) || !valid(c, i)) return esc_reg(c, ip);
  const Fp80 a = st(*c, 0), b = st(*c, i);
  set_st(*c, 0, b);
  set_st(*c, i, a);
  clear_c1(c);
  record_reg(c, ip);
  NEXT;
}

// FNSTSW AX: no wait, no pointers.
THREADED Exit* status_to_ax(Cpu* c, const TInsn* ip) {
  if (c->s.cr0 & (Cr0EM | Cr0TS)) return esc_reg(c, ip);
  set_reg16(*c, EAX, c->s.x87.sw);
  NEXT;
}

// FLD m32/m64/m80 (Int false) and FILD m16/m32.
template <unsigned Size, bool Int> struct LoadMem {
  template <class M> struct H {
    [[gnu::noinline]] static THREADED bool fast(Cpu* c, const TInsn* ip) {
      if (!may_start(c) || !room(c)) return false;
      uint32_t off;
      const uint8_t* p = operand_held<M, Size>(c, ip, off);
      if (!p) return false;
      Ctx k(c->s.x87.cw);
      Fp80 v;
      if (Int) {
        v = from_int(Size == 2 ? int64_t(cpu::load<int16_t>(p)) : int64_t(cpu::load<int32_t>(p)));
      } else if (Size == 10) {
        v = get80(p);
      } else {
        // Infinities and NaNs (a signalling one raises IE) by the row.
        if (Size == 4) {
          const uint32_t w = cpu::load<uint32_t>(p);
          if ((w & 0x7F800000u) == 0x7F800000u) return false;
          v = from_single(k, w);
        } else {
          const uint64_t w = cpu::load<uint64_t>(p);
          if ((uint32_t(w >> 32) & 0x7FF00000u) == 0x7FF00000u) return false;
          v = from_double(k, w);
        }
        if (!plain(k)) return false;
      }
      commit_plain(*c, k);
      push(*c, v);
      record_mem(c, ip, off);
      return true;
    }
    static constexpr TFn fn = fast_or_generic<fast, EscMem<M>::fn>;
  };
};

// FST/FSTP m32/m64/m80 (Int false) and FIST/FISTP m16/m32.
template <unsigned Size, bool Int, bool Pop> struct StoreMem {
  template <class M> struct H {
    [[gnu::noinline]] static THREADED bool fast(Cpu* c, const TInsn* ip) {
      if (!may_start(c) || !valid(c, 0)) return false;
      c->cur = ip;
      const uint32_t off = M::off(ip);
      const uint32_t lin = operand_at<M, Size>(c, ip, off, RightWrite);
      Ctx k(c->s.x87.cw);
      uint8_t b[10];
      if (!to_memory<Size, Int>(k, st(*c, 0), b) || !plain(k)) return false;
      if (!with_write_host(*c, lin, Size, [&](uint8_t* p) { std::memcpy(p, b, Size); })) return false;
      commit_plain(*c, k);
      if (Pop) pop(*c);
      record_mem(c, ip, off);
      return true;
    }
    static constexpr TFn fn = fast_or_generic<fast, EscMem<M>::fn>;
  };
};

}  // namespace

TFn moves_reg_handler(const Insn& in) {
  const unsigned reg = in.reg;
  switch (in.op & 7) {
    case 1:  // D9
      if (reg == 0) return load_reg;
      if (reg == 1) return exchange;
      return nullptr;
    case 5:  // DD
      if (reg == 2) return store_reg<false>;
      if (reg == 3) return store_reg<true>;
      return nullptr;
    case 7:  // DF E0
      return reg == 4 && in.rm == 0 ? status_to_ax : nullptr;
    default:
      return nullptr;
  }
}

TFn moves_mem_handler(const Insn& in, MemForm f) {
  const unsigned reg = in.reg;
  switch (in.op & 7) {
    case 1:  // D9: m32 real
      if (reg == 0) return by_form<LoadMem<4, false>::template H>(f);
      if (reg == 2) return by_form<StoreMem<4, false, false>::template H>(f);
      if (reg == 3) return by_form<StoreMem<4, false, true>::template H>(f);
      return nullptr;
    case 5:  // DD: m64 real
      if (reg == 0) return by_form<LoadMem<8, false>::template H>(f);
      if (reg == 2) return by_form<StoreMem<8, false, false>::template H>(f);
      if (reg == 3) return by_form<StoreMem<8, false, true>::template H>(f);
      return nullptr;
    case 3:  // DB: m32 integer, m80 real
      if (reg == 0) return by_form<LoadMem<4, true>::template H>(f);
      if (reg == 2) return by_form<StoreMem<4, true, false>::template H>(f);
      if (reg == 3) return by_form<StoreMem<4, true, true>::template H>(f);
      if (reg == 5) return by_form<LoadMem<10, false>::template H>(f);
      if (reg == 7) return by_form<StoreMem<10, false, true>::template H>(f);
      return nullptr;
    case 7:  // DF: m16 integer
      if (reg == 0) return by_form<LoadMem<2, true>::template H>(f);
      if (reg == 2) return by_form<StoreMem<2, true, false>::template H>(f);
      if (reg == 3) return by_form<StoreMem<2, true, true>::template H>(f);
      return nullptr;
    default:
      return nullptr;
  }
}

}  // namespace x87
}  // namespace cpu
