// The instructions that ask about a selector without loading it, answering
// through ZF: ARPL, LAR, LSL, VERR and VERW.
#pragma once

#include <stdint.h>

#include "decoder/decoded_instruction.h"

// The descriptor check of LAR, LSL, VERR and VERW (protected mode only,
// invalid opcode otherwise): the descriptor's 8 bytes when selector names a
// readable, valid descriptor the guest may see at its level and RPL.
bool emCheckSelector(uint16_t selector, uint8_t raw[8]);

int emARPL(DecodedInstruction* insn);
int emLAR(DecodedInstruction* insn);
// The segment's scaled limit (for expand-down data the lowest valid offset -
// 1, the same number); gates have no limit and give ZF 0.
int emLSL(DecodedInstruction* insn);
int emVERR(DecodedInstruction* insn);
int emVERW(DecodedInstruction* insn);
