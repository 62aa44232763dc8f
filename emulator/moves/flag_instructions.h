// PUSHF, POPF, CLI and STI on the guest's virtual flags. IF and IOPL follow
// the processor's rules at the guest's level, not the host's: a native POPF
// below the host's IOPL drops a change of IF without trapping, so Windows'
// VxDs have theirs replaced by HLT patch points (patching/hlt_table.h),
// through which the HLT routine runs these with the marker set.
#pragma once

#include <stdint.h>

#include "decoder/decoded_instruction.h"

// The HLT patch point (its linear address) through which the PUSHF or POPF
// being run was reached; EM_NO_PATCH_POINT otherwise. The HLT routine sets
// it; the routines here reset it.
constexpr uint32_t EM_NO_PATCH_POINT = 0xffffffff;
extern uint32_t emPatchPoint;

// Pushes the flags without VM and RF; in a virtual-8086 task below IOPL 3
// general protection 0.
int emPUSHF(DecodedInstruction* insn);
// Pops the flags with the rules of the guest's mode and level; a change of
// IOPL or IF at a level that may make it, by a POPF neither reached through
// a patch point nor announced by a HLT HLT pair, logs its NEED PATCH lines.
int emPOPF(DecodedInstruction* insn);
// CLI and STI: general protection 0 when IOPL is below the guest's level.
// CLI right behind a native PUSHF at a guest level above 0 clears IF in the
// pushed image too, which carries the host's IF.
int emCLI(DecodedInstruction* insn);
int emSTI(DecodedInstruction* insn);
