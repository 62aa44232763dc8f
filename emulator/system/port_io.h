// IN, OUT, INS and OUTS on the guest's behalf, through the checked port
// access (the TSS I/O bitmap in protected mode).
#pragma once

#include "decoder/decoded_instruction.h"

int emIN(DecodedInstruction* insn);
int emOUT(DecodedInstruction* insn);
// One element, or (E)CX of them with REP, between the port DX and ES:(E)DI
// (INS) or DS:(E)SI (OUTS, segment override honoured), stepping down with
// DF. At most EM_STRING_IO_PER_EVENT elements move per event: the guest then
// resumes at the instruction with its registers updated and goes on with it
// after its next event, so interrupts and signals get their turn.
int emINS(DecodedInstruction* insn);
int emOUTS(DecodedInstruction* insn);
constexpr uint32_t EM_STRING_IO_PER_EVENT = 1024;
