// The DOS call trace (service 42, both builds): a guest-side hook calls it
// before and after each traced software interrupt, and it writes a readable
// trace of INT 21h functions and of the absolute disk reads and writes (INT
// 25h, 26h) to the log.
//
// EAX bits 16-23 hold the interrupt number, bits 24-31 are 0 for the call
// before and not 0 for the call after; the other registers are the traced
// call's. The caller's CS:IP are the words at SS:SP + 8 and SS:SP + 6.
#pragma once

#include "decoder/decoded_instruction.h"

// The call before sets bit 31 of EAX; the call after changes nothing.
int wnINTdbg(DecodedInstruction* insn);
