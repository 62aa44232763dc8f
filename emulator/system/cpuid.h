// CPUID answered from the start-up table: a family 5 processor with at most
// leaf 1, its features the host's CX8, CMOV and MMX bits and the FPU bit
// when the session has a coprocessor.
#pragma once

#include "decoder/decoded_instruction.h"

int emCPUID(DecodedInstruction* insn);
