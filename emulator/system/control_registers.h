// The control, debug and test registers: MOV to and from CR, DR and TR,
// CLTS, LMSW, SMSW, INVLPG and LOADALL.
#pragma once

#include "decoder/decoded_instruction.h"

// 32 bits copied; a CR3 load while paging is on flushes the translations; a
// CR0 write switches paging when PG changed and then leaves protected mode
// when PE went from 1 to 0 (both in one write do both, in that order).
int emMOVCR(DecodedInstruction* insn);
int emMOVDR(DecodedInstruction* insn);  // DR0-DR7 and TR0-TR7
int emCLTS(DecodedInstruction* insn);
// The coprocessor detection may claim it; else the low 16 bits of CR0 from
// the operand, PE kept when it was set.
int emLMSW(DecodedInstruction* insn);
int emSMSW(DecodedInstruction* insn);
// The host mapping of the operand's one page dropped.
int emINVLPG(DecodedInstruction* insn);
int emLOADALL(DecodedInstruction* insn);
