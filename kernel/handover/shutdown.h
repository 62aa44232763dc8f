// End of a machine that cannot go on, and the processor reset request.
#pragma once

#include <hk/nxe.h>

#include "core/session.h"

enum : int {
  EX_VXL_EXIT = 0x11,   // pseudo-trap: the emulator ends the machine
  EX_VXL_RESET = 0x14,  // pseudo-trap: processor reset
};

// Hands the exit request to the emulator once per session.
void _V_shutdown(nxe_regs* regbase);
void _V_vxlResetKey(vm86* vm86p);
