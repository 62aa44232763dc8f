// The kernel-debugger interface: Windows asks for and talks to a resident
// kernel debugger through INT 41h (protected-mode kernel and VMM, function in
// AX) and INT 68h (16-bit kernel). The emulator answers the presence query
// itself, so that Windows sends its segment notifications, and consumes the
// notifications (logging them in the trace build). With a kernel debugger in
// the guest (service 65 sets the flag) most functions go on to the guest's
// own INT 41h handler. The release build keeps only the decisions.
#pragma once

#include <stdint.h>

// Set by service 65: a Windows kernel debugger runs in the guest.
extern uint32_t wdbDebuggerPresent;

// INT 41h from guest protected mode (counted by the INT routine).
void wnKernelDebugger();
// INT 68h from guest protected mode: never delivered to the guest.
void wnKdbINT68();
