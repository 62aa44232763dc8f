// The INT n, INT3 and INTO routines of the decoder's table. In protected
// mode INT 0x41 and INT 0x68 go to the kernel-debugger interface; every
// other software interrupt is delivered with the gate's DPL checked, from
// the end of the instruction.
#pragma once

#include <stdint.h>

#include "decoder/decoded_instruction.h"

int emINT(DecodedInstruction* insn);
int emINTO(DecodedInstruction* insn);
