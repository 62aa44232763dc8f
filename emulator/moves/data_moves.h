// MOV, AND and OR with the r/m operand first: the register or immediate
// source (operand 2) into the destination (operand 1) through operand
// access, with the destination's width. AND and OR take their flags from the
// host processor (host/alu_flags.h): the guest's flags change only once the
// result is written. Each fills both its r/m,reg and r/m,imm slots.
#pragma once

#include "decoder/decoded_instruction.h"

int emMOV(DecodedInstruction* insn);
int emAND(DecodedInstruction* insn);
int emOR(DecodedInstruction* insn);
