// Trap-gate redirection: the host's IDT gates for vectors 1 and 6 pointed at
// the emulator's own stubs (with the full LDT access level only), and put
// back. The module of this host refuses SET_TRAP_GATE, so here both end in
// their failure lines and the stubs are never entered.
#pragma once

#include <stdint.h>

#include "startup/entry_frame.h"

// The stubs (entry code): an error code of 0 and the vector pushed, the frame
// completed as the protected-mode entry does, then the protected-mode dispatch.
extern "C" void emTrapStub1();
extern "C" void emTrapStub6();

void RedirectUnixIDTGates();
void RestoreUnixIDTGates();
// The count of gates now redirected.
uint32_t emRedirectedGates();

// The stubs' frame takes the kernel's virtual flags into its EFLAGS word.
extern "C" void emTrapGateFlags(EmEntryFrame* frame);
