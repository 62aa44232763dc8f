// The descriptor-table and task registers: LGDT, LIDT, SGDT, SIDT, SLDT, STR, LTR.
#pragma once

#include "decoder/decoded_instruction.h"

// Limit and base (24 bits with 16-bit operands) into the virtual GDTR; the
// whole new GDT put on the host.
int emLGDT(DecodedInstruction* insn);
int emLIDT(DecodedInstruction* insn);
int emSGDT(DecodedInstruction* insn);
int emSIDT(DecodedInstruction* insn);
int emSLDT(DecodedInstruction* insn);
int emSTR(DecodedInstruction* insn);
// An available TSS of the GDT marked busy and loaded into TR; a 32-bit TSS's
// I/O bitmap goes to the module with trap-all.
int emLTR(DecodedInstruction* insn);
