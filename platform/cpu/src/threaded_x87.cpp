// The threaded engine's ESC instructions: the handler of the opcode and
// ModRM found once at decode (r1 holds its entry), the memory operand's
// offset by its address form; #NM, a pending exception and the pointers as
// the row does them.
#include "threaded.h"
#include "x87.h"

namespace cpu {

namespace {

THREADED Exit* esc_reg(Cpu* c, const TInsn* ip) {
  c->cur = ip;
  x87::run_reg(*c, *static_cast<const x87::Entry*>(ip->r1), ip->in, ip->eip);
  NEXT;
}

template <class M> struct EscMem {
  static THREADED Exit* fn(Cpu* c, const TInsn* ip) {
    c->cur = ip;
    x87::run_mem(*c, *static_cast<const x87::MemEntry*>(ip->r1), ip->in, ip->eip, M::off(ip));
    NEXT;
  }
};

}  // namespace

Chosen choose_x87(Cpu& c, TInsn& t, const Insn& in) {
  if (in.two || in.lock || in.op < 0xD8 || in.op > 0xDF) return {};  // LOCK: the row's #UD
  if (in.mod == 3) {
    t.r1 = const_cast<x87::Entry*>(&x87::reg_entry(in));
    return Chosen{esc_reg, BlockEnd::None, 0};
  }
  t.r1 = const_cast<x87::MemEntry*>(&x87::mem_entry(in));
  set_mem_operands(c, t, in);
  return Chosen{by_form<EscMem>(mem_form(c, in)), BlockEnd::None, 0};
}

}  // namespace cpu
