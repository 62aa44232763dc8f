// The dispatcher of the exceptions the fast paths do not take.
#pragma once

#include <hk/types.h>

struct nxe_regs;

enum : int {
  VXL_TRAP_DONE = 0,  // dealt with: the process continues from regbase
  VXL_TRAP_HOST = 1,  // give the exception to the host's handler
};

// Routes the trap of the frame (number in the word before regbase):
// to the host, to the module's delivery or to the emulator.
int _V_vm86_trap(nxe_regs* regbase);
