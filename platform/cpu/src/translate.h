// The block translator: runs of a decoded block's instructions become host
// code that stands in for their handlers.
//
// A run is entered as its first instruction's handler (eax the Cpu, edx
// the instruction) and leaves by the next handler's tail call, or, when it
// ends the block, by returning the exit it takes. Guest registers stay in
// State: an instruction is emitted as itself on them, and the host's
// EFLAGS carry the guest's arithmetic flags between instructions (parked
// in Cpu::tx_flags while the code needs the host's flags for itself).
// On a page where code rewrote immediates, an immediate that code may
// rewrite (ALU, TEST of the accumulator, MOV) is read from its bytes on
// the guest's page as the code runs.
// A memory operand is an inline probe of the software TLB; a write to the
// page with code that writes last went to, touching none of its blocks'
// instructions, goes on after a test of its map of held bytes; a miss, a
// segment fault or another write to a page with code calls the slow paths
// (translate_slow.cpp) with c->cur set and the flags in State, so that a
// fault leaves the state before the instruction. After a slow write the
// code looks whether its block was dropped and leaves before the next
// instruction if it was.
#pragma once

#include "block.h"

#pragma GCC visibility push(hidden)

namespace cpu {

// Replaces the handlers of b's translatable runs with host code (b is
// decoded and its instructions in place).
void translate_block(Cpu& c, Block& b);
// The code buffer has room for another block.
bool code_room(const BlockCache& k);

#define TXCALL __attribute__((regparm(3)))
// The slow paths that translated code calls.
TXCALL uint32_t tx_settle(Cpu* c);  // flags made whole; returns the arithmetic ones
TXCALL void* tx_read1(Cpu* c, uint32_t lin);  // returns where the value was put
TXCALL void* tx_read2(Cpu* c, uint32_t lin);
TXCALL void* tx_read4(Cpu* c, uint32_t lin);
TXCALL void tx_write1(Cpu* c, uint32_t lin, uint32_t v);
TXCALL void tx_write2(Cpu* c, uint32_t lin, uint32_t v);
TXCALL void tx_write4(Cpu* c, uint32_t lin, uint32_t v);
// A read-modify-write that missed: checked for writing, the value read into
// the bounce word (returned); modified writes it back.
TXCALL void* tx_modify1(Cpu* c, uint32_t lin);
TXCALL void* tx_modify2(Cpu* c, uint32_t lin);
TXCALL void* tx_modify4(Cpu* c, uint32_t lin);
TXCALL void tx_modified1(Cpu* c);
TXCALL void tx_modified2(Cpu* c);
TXCALL void tx_modified4(Cpu* c);
[[noreturn]] TXCALL void tx_seg_fault(Cpu* c, uint32_t seg);
[[noreturn]] TXCALL void tx_gp_fault(Cpu* c);  // #GP(0): a return past CS's limit

}  // namespace cpu

#pragma GCC visibility pop
