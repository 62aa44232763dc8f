// The threaded engine's ESC instructions: the handler of the opcode and
// ModRM found once at decode (r1 holds the table's entry), the memory
// operand's offset by its address form. The frequent forms get handlers of
// their own (threaded_x87_arith.cpp, threaded_x87_moves.cpp) that fall back
// to these generic ones, which do #NM, a pending exception and the pointers
// as the row does them.
#include "threaded_x87.h"

namespace cpu {

namespace x87 {

THREADED Exit* esc_reg(Cpu* c, const TInsn* ip) {
  c->cur = ip;
  run_reg(*c, *static_cast<const Entry*>(ip->r1), ip->in, ip->eip);
  NEXT;
}

}  // namespace x87

Chosen choose_x87(Cpu& c, TInsn& t, const Insn& in) {
  if (in.two || in.lock || in.op < 0xD8 || in.op > 0xDF) return {};  // LOCK: the row's #UD
  t.fop = x87::opcode_of(in);
  if (in.mod == 3) {
    t.r1 = const_cast<x87::Entry*>(&x87::reg_entry(in));
    TFn fn = x87::arith_reg_handler(in);
    if (!fn) fn = x87::moves_reg_handler(in);
    return Chosen{fn ? fn : x87::esc_reg, BlockEnd::None, 0};
  }
  t.r1 = const_cast<x87::MemEntry*>(&x87::mem_entry(in));
  set_mem_operands(c, t, in);
  const MemForm f = mem_form(c, in);
  TFn fn = x87::arith_mem_handler(in, f);
  if (!fn) fn = x87::moves_mem_handler(in, f);
  return Chosen{fn ? fn : by_form<x87::EscMem>(f), BlockEnd::None, 0};
}

}  // namespace cpu
