// HLT: a patch point's replaced PUSHF or POPF, a HLT HLT pair announcing the
// patched instruction after it, or the guest idling until an interrupt.
#pragma once

#include "decoder/decoded_instruction.h"

int emHLT(DecodedInstruction* insn);
