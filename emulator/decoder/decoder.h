// The instruction decoder: one guest instruction at the record's code
// segment and EIP into its decoded-instruction record. Instruction bytes are
// fetched through the checked segment access; a fetch past the code
// segment's limit, or an instruction longer than 15 bytes, raises general
// protection 0 (and does not return), as the processor does.
#pragma once

#include <stdint.h>

#include "decoded_instruction.h"

// Decodes the instruction at insn->cs, insn->eip (the caller fills both);
// every other field is set here.
void emFetchInstruction(DecodedInstruction* insn);
// Decodes the bytes given, as if they stood at insn->cs:insn->eip (the trace
// ring's exception record is made from CD 22 this way); an instruction that
// needs more bytes than given raises general protection 0 as above.
void emDecodeBytes(DecodedInstruction* insn, const uint8_t* bytes, uint32_t length);
// One operand of the given type (record bytes 3-5); an unknown type leaves
// no operand and logs its line.
void emDecodeOperand(DecodedInstruction* insn, Operand* operand, uint8_t type);

// The fetch helpers: each checks the length and the limit, appends to the
// record's bytes and advances EIP.
uint8_t emFetchByte(DecodedInstruction* insn);
int8_t emFetchSignedByte(DecodedInstruction* insn);
uint16_t emFetchWord(DecodedInstruction* insn);
uint32_t emFetchDword(DecodedInstruction* insn);
// The byte at EIP + distance without advancing; 0 beyond the limit or where
// it cannot be read.
uint8_t emPeekByte(const DecodedInstruction* insn, uint32_t distance);
