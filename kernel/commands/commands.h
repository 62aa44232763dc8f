// The vm86 command switch behind ioctl 0 of the system nodes.
#pragma once

#include <sysdev.h>

#include <hk/types.h>

constexpr u32 VM86_LAST_COMMAND = 0x38;

// Copies the request block from user memory and runs its command; answers
// a positive error number, the command's value in *result. node_slot is the
// slot of the session node the request came through, -1 for the generic node.
int _V_vm86(u32 block, s32* result, int node_slot);
