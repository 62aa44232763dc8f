// The module's trap gates in the host IDT.
#pragma once

#include <hk/types.h>

// 1 once the gates are installed.
extern int _V_have_saved_idtfns;

// Installs the trap stubs' gates once, recording the host's handlers.
void _V_initEntriesIDT();
// Puts the recorded host gates back (module unload).
void _V_restoreEntriesIDT();
