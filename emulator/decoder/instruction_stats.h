// The instruction statistics of the trace build: each opcode record counts
// the instructions the emulator handled with it. The release build's records
// have no count and it keeps no statistics.
#pragma once

#include "decoded_instruction.h"

// Counts the handled instruction in its record (trace build).
void emCountInstruction(const DecodedInstruction* insn);
// "Instruction %s/%s:\t%d\n" (the 16- and 32-bit mnemonics) for every record
// with a count, over the one-byte map, the 0F map and the nine groups, then
// "Instruction Totals: %d\n" (trace build).
void emDumpInstructionStats();
