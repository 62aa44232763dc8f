// vm86 commands on the session node: the request blocks of the module's
// command set, sent through the host layer.
#pragma once

#include <stdint.h>

#include <sysdev.h>

// The command's result (-1 with em_errno on failure, no retry on EINTR). With
// no session node (vxlsysfd -1) the emulator cannot go on: emExit(1).
int32_t vxlCall(sysCallT* block);
// vxlCall; a failure logs "vxlCall: <text>" and flushes the log.
int32_t vxlCallMsg(sysCallT* block, const char* text);
