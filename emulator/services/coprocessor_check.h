// Coprocessor detection by known Windows code: the LMSW emulation asks
// before it runs whether this check claims the instruction.
#pragma once

#include "decoder/decoded_instruction.h"

// 0 when the LMSW at the record is one of Windows' two coprocessor probes
// (then answered here and complete), -1 when LMSW runs normally.
int VmcpdInitCheck(DecodedInstruction* insn);
