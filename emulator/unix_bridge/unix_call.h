// The host system-call bridge (service 22): guest-side code runs one of a
// fixed set of host calls through the request block at its SS:SP, with the
// virtual machine process's identity and descriptors.
#pragma once

#include "decoder/decoded_instruction.h"

constexpr int EM_UNIX_CALLS = 38;

// Service 22: the call's result and errno go into the block; the guest's
// registers stay. Always 0.
int wnUnixCall(DecodedInstruction*);
