// Sleep of the virtual machine until its guest has work.
#pragma once

#include "core/session.h"

// Sleeps that found no clock timer armed.
extern u32 _V_missing_timeouts;

// Kernel function 0 and the emulator's sleep request.
void _V_f86_sleepvm86(vm86* vm86p);
void _V_f86_resched();
