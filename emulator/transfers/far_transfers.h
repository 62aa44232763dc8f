// Far CALL, JMP and RET in protected mode on the guest's own descriptors:
// direct transfers to code segments, calls and jumps through call gates with
// the stack switch and parameter copy, the return to an outer level. Each
// transfer checks its target, its offset and its stack before it changes the
// guest's state, so a refused transfer leaves the guest where it was.
#pragma once

#include <stdint.h>

#include "decoder/decoded_instruction.h"

constexpr uint32_t EM_INVALID_OPCODE = 6;

// The routines of the decoder's table. The target of CALL and JMP is an
// immediate far pointer or a memory far pointer (offset of operand size,
// then the selector); any other operand raises invalid opcode.
int emCALLF(DecodedInstruction* insn);
int emJMPF(DecodedInstruction* insn);
int emRETF(DecodedInstruction* insn);

// CS = selector (RPL cleared for the load, then emCPL) and EIP = offset for
// a jump's target; refusals raise vector.
void emJumpGate(uint32_t size, uint16_t selector, uint32_t offset, uint32_t vector);
// A call through a gate to selector:offset: to an inner level (non-conforming
// code of a DPL below emCPL) through emInnerStack with count parameters, then
// the old CS and EIP pushed. size (16 or 32) is the gate's.
void emCallGate(uint32_t size, uint16_t selector, uint32_t offset, uint32_t count);
// The return to an outer level: ESP and SS popped from *stack_pointer (a copy
// of the stack pointer past the return address), SS loaded at level (which
// becomes emCPL), ESP = the popped ESP + extra; ES, DS, FS and GS holding
// data or non-conforming code of a DPL below level become null.
void emOuterStack(uint32_t size, uint32_t level, uint32_t extra, uint32_t* stack_pointer);
