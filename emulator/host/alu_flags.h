// The arithmetic flags of AND, OR and compare, taken from the host processor:
// CF, PF, AF, ZF, SF and OF of the operation (the host's flags masked with
// 0x8ff) combined with vflags, whose TF, IF, DF, IOPL, NT and high half stay.
// The result goes to emNewFlags, which the caller then applies.
#pragma once

#include <stdint.h>

extern uint32_t emNewFlags;

// size is the operand size: 1, 2 or 4 bytes. AND and OR answer the result.
uint32_t emFlagsAnd(uint32_t a, uint32_t b, int size);
uint32_t emFlagsOr(uint32_t a, uint32_t b, int size);
void emFlagsCmp(uint32_t a, uint32_t b, int size);
