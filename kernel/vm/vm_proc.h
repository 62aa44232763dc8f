// PREPVMPROC and MAKEVMPROC: the session's virtual machine process.
#pragma once

#include <hk/types.h>

#include "core/session.h"

// Flags of the saved frame's NXE word.
enum : u32 {
  REGF_VM86 = 0x1,      // the process is a virtual machine process
  REGF_PREPARED = 0x2,  // PREPVMPROC has adjusted its record
};

// Prepares the calling member of the session once.
int _V_prepvmproc(vm86* vm86p);
// Makes the caller the session's virtual machine process.
int _V_makevmproc(vm86* vm86p);
