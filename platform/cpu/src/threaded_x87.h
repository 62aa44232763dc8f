// What the threaded engines' ESC handlers share: the generic handlers (the
// table's entry in r1, everything checked as the row checks it), the
// choice of a specialised handler for the frequent forms, and the common
// case those handlers test for before they do anything. A specialised
// handler changes nothing until it knows that its instruction takes the
// common course; anything else (#NM, a pending exception, a stack fault,
// a denormal operand, a flag other than PE, an operand the TLB does not
// hold) goes to the generic handler, which runs the instruction from the
// start.
#pragma once

#include "threaded.h"
#include "x87.h"

#pragma GCC visibility push(hidden)

namespace cpu {
namespace x87 {

THREADED Exit* esc_reg(Cpu* c, const TInsn* ip);
template <class M> struct EscMem {
  static THREADED Exit* fn(Cpu* c, const TInsn* ip) {
    c->cur = ip;
    run_mem(*c, *static_cast<const MemEntry*>(ip->r1), ip->in, ip->eip, M::off(ip));
    NEXT;
  }
};

// The specialised handler of a register form, or of a memory form reached
// by address form M (null: the generic one runs it).
TFn arith_reg_handler(const Insn& in);
TFn moves_reg_handler(const Insn& in);
TFn arith_mem_handler(const Insn& in, MemForm f);
TFn moves_mem_handler(const Insn& in, MemForm f);

// A specialised handler: Fast runs the common case (false: it changed
// nothing, and Generic runs the instruction), then the next handler follows
// by tail call. Fast is out of line where the arithmetic takes the address
// of its locals, which would keep this frame from being left by the tail call.
using FastFn = bool(THREADED*)(Cpu* c, const TInsn* ip);
template <FastFn Fast, TFn Generic> THREADED Exit* fast_or_generic(Cpu* c, const TInsn* ip) {
  if (__builtin_expect(!Fast(c, ip), 0)) return Generic(c, ip);
  NEXT;
}

// ---- the common case ----
// Neither #NM nor a pending unmasked exception.
inline bool may_start(const Cpu* c) { return !((c->s.cr0 & (Cr0EM | Cr0TS)) | (c->s.x87.sw & FpES)); }
inline bool valid(const Cpu* c, unsigned i) { return ((c->s.x87.tw >> (2 * phys(*c, i))) & 3) != TagEmpty; }
// A register may be pushed: the one below ST(0) is empty.
inline bool room(const Cpu* c) { return empty_phys(*c, (top(*c) + 7) & 7); }
inline void clear_c1(Cpu* c) { c->s.x87.sw &= uint16_t(~FpC1); }

// A memory operand of Size bytes: its linear address by the address form
// and segment shape (a segment fault raised as the row raises it).
template <unsigned Size> struct Bytes {
  uint8_t b[Size];
};
template <class M, unsigned Size> inline uint32_t operand_at(Cpu* c, const TInsn* ip, uint32_t off, uint8_t right) {
  return M::Shape::template lin<Bytes<Size>>(c, ip, off, right);
}

// The operand read by the instruction at ip: c->cur set for its faults, its
// offset in off, its host address when the TLB holds it whole (else null).
template <class M, unsigned Size> inline const uint8_t* operand_held(Cpu* c, const TInsn* ip, uint32_t& off) {
  c->cur = ip;
  off = M::off(ip);
  return held_for_read(*c, operand_at<M, Size>(c, ip, off, RightRead), Size);
}

// The pointers of an instruction that ran (its operand at offset off).
[[gnu::always_inline]] inline void record_reg(Cpu* c, const TInsn* ip) { record_ip(*c, ip->fop, ip->eip); }
[[gnu::always_inline]] inline void record_mem(Cpu* c, const TInsn* ip, uint32_t off) {
  record_ip(*c, ip->fop, ip->eip);
  record_dp(*c, ip->in, off);
}

}  // namespace x87
}  // namespace cpu

#pragma GCC visibility pop
