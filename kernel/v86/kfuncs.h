// Kernel functions the guest calls, and small services of the session.
#pragma once

#include <hk/types.h>

#include "core/session.h"
#include "devices/cmos.h"

// The guest's kernel-call instruction: the word at the guest linear address
// names the function (high byte 1); answers the function's result, 1 otherwise.
int _V_from86(vm86* vm86p, u32 linear, u32 farptr);
int _V_f86_kfunc(vm86* vm86p, u32 function);
// A byte for the session's server device: 1, or -1 for byte 0.
int _V_f86_sendsvr(vm86* vm86p, u8 byte);
// The CMOS record of the session, or null.
vcmos* _V_find_cmos(vm86* vm86p);
