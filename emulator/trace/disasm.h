// The disassembler: a decoded instruction as one log line.
//   CS '!' (protected mode) or ':' and the start offset (8 digits in a 32-bit
//   code segment, else 4); the symbol of the address when symbols are shown;
//   the instruction's bytes when bytes are shown (padded to 16 characters up
//   to 7 bytes); ". " when it has an emulation routine; the prefix and the
//   mnemonic, 8 columns each; the operands; a stack operand at column 41 as
//   " ;SS:ESP=..."; the service's name after F0 5F nn; " ;TRAP=%x".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "decoder/decoded_instruction.h"

// The report's switches: bytes (off) and symbols (on) in each line.
extern bool emDisasmBytes;
extern bool emDisasmSymbols;

constexpr int EM_NO_TRAP = -1;

// Logs the line (with its newline) and flushes the log.
void emDisasm(const DecodedInstruction* insn, int trap = EM_NO_TRAP);
// The line without its newline, cut at size.
void emDisasmLine(const DecodedInstruction* insn, int trap, char* out, size_t size);
// One operand's text.
void emOperandText(const DecodedInstruction* insn, const Operand* operand, char* out, size_t size);
