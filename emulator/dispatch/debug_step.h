// The debug-step flag: while it is set, the dispatcher reflects a debug trap
// the guest's own TF asked for, and the resume lets the guest's TF through.
// Service 21 (wnSetDebug) sets it, service 20 (wnClearDebug) clears it.
#pragma once

#include <stdint.h>

extern uint32_t emDebugStep;
