// The entry of QPXDLL32.dll (ordinal 666) that passes a request block to the host.
#pragma once

#include "win_api.h"

extern "C" WIN_IMPORT int WINAPI QpxApiCall(void* block);

// The emulator's Windows service 27: the process id of this session's virtual machine.
uint32_t wnGetVMPid(void);
