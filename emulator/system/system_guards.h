// The guards the system instructions share, and the patch check of the
// instructions that patched guest code must announce.
#pragma once

#include "decoder/decoded_instruction.h"

// Invalid opcode (6, error 0) in real mode or a virtual-8086 task.
void emRequireProtectedMode();
// General protection (error 0) when the guest does not run at level 0.
void emRequireLevel0();
// Passes an instruction a HLT HLT pair announced, or a trap encoding (F0 50-53,
// 0F 50-53); otherwise logs the MISSING PATCH line with its disassembly and
// carries on.
void emCheckPatch(const DecodedInstruction* insn);
// SLDT, STR and SMSW: value into a register (zero-extended to 32 bits with
// 32-bit operands) or 16 bits into memory.
void emStoreSystemWord(DecodedInstruction* insn, uint16_t value);
// The ZF bit of the virtual flags.
void emSetZF(bool set);
