// The IRET routine of the decoder's table: the return through the real-mode
// frame (real mode, a virtual-8086 task with IOPL 3), the protected-mode
// return at the same or an outer level or into a virtual-8086 task, and the
// task return when NT is set.
#pragma once

#include "decoder/decoded_instruction.h"

int emIret(DecodedInstruction* insn);
