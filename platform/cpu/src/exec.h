// Installation of the opcode rows by the instruction groups.
#pragma once

#include "core.h"

namespace cpu {

inline void set_row(OpRow* t, unsigned op, Handler h16, Handler h32, uint16_t form) {
  t[op] = OpRow{h16, h32, form};
}

void install_alu(OpRow* t);
void install_move(OpRow* t);
void install_string(OpRow* t);
void install_control(OpRow* t);
void install_system(OpRow* t);
void install_interrupt(OpRow* t);

template <class T> void inc_dec_rm(Cpu& c, const Insn& in);

}  // namespace cpu
