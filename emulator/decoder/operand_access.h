// Operand access: what an emulation routine reads and writes through a
// decoded operand. Memory goes through the checked segment access at the
// segment's base + effective address + an extra offset (a write records its
// linear address and size in the record); registers are the guest's words:
// the general registers of the fixed frame (ESP the fixed ESP word), the
// segment registers' selectors, control, debug and test registers.
#pragma once

#include <stdint.h>

#include "decoded_instruction.h"

// The guest's general register n (EAX ECX EDX EBX ESP EBP ESI EDI) in the fixed frame.
uint32_t* emGeneralRegister(uint32_t n);

// Displacement + base + index << scale; with 16-bit addressing the sum wraps
// at 16 bits.
uint32_t emEffectiveAddress(const DecodedInstruction* insn, const Operand* operand);
// The segment's base + the effective address.
uint32_t emOperandLinear(const DecodedInstruction* insn, const Operand* operand);

// Copies length bytes (at most 4095) between buffer and the operand (extra offset added for
// memory). Memory faults raise the guest's exception (13, or 12 through SS)
// and do not return. Registers take 1 byte (byte registers), 2 (word and
// segment registers) or 4 (the rest), at most; segment registers are only
// read (they are loaded with their descriptor's checks elsewhere). 0, or -1
// for other kinds, lengths or registers.
int emOperandAccess(DecodedInstruction* insn, const Operand* operand, uint32_t extra, uint32_t length, bool write,
                    void* buffer);
