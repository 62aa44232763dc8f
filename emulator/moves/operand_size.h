// The width in bytes of an operand of the data-move routines: byte, word and
// doubleword registers and memory, a segment register's selector; 0 for any
// other operand (the routine then refuses the instruction as invalid).
#pragma once

#include <stdint.h>

#include "decoder/decoded_instruction.h"

uint32_t emOperandBytes(const Operand& operand);
