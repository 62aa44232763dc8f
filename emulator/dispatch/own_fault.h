// A fault of the emulator's own code (CS RPL 0 or 1). While the probe or a
// copy of guest bytes is under way it is the guest's access failing: the
// guest's exception is raised to that recovery point. Otherwise it is
// fatal: the report and emExit(1) the first time, emExit(2) the second,
// then the process ends at once with status 3.
#pragma once

#include "startup/entry_frame.h"

[[noreturn]] void emOwnFault(EmEntryFrame* frame);
