// Image only: no kernel debugger is attached, so its software interrupts
// have no effect.
#include "int_routines.h"

void emKernelDebuggerInt(uint32_t) {}
