// The segment-register instructions: MOV to and from a segment register,
// PUSH and POP of one, and the pointer loads LES, LSS, LDS, LFS and LGS.
// Every load goes through emLoadSR with general protection as its vector;
// a refused load raises the guest's exception before any register, and ESP,
// has changed.
#pragma once

#include "decoder/decoded_instruction.h"

// MOV r/m16, Sreg: the selector, in protected mode with bit 1 of its RPL set
// (the guest's level 0 runs at host level 2, and a selector read natively
// carries RPL 2 or 3).
int emMovFromSreg(DecodedInstruction* insn);
// MOV Sreg, r/m16.
int emMovToSreg(DecodedInstruction* insn);
int emPushSreg(DecodedInstruction* insn);
int emPopSreg(DecodedInstruction* insn);
int emLES(DecodedInstruction* insn);
int emLSS(DecodedInstruction* insn);
int emLDS(DecodedInstruction* insn);
int emLFS(DecodedInstruction* insn);
int emLGS(DecodedInstruction* insn);
