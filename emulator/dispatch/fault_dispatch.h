// The fault dispatch the entry code calls: the guest event in the frame is
// handled, then the guest resumed from the frame.
#pragma once

#include <stdint.h>

#include "startup/entry_frame.h"

// A fault of a guest in real mode (or of a virtual-8086 task).
extern "C" void wnRMFault(EmEntryFrame* frame);
// A virtual-8086 task's event (wnRMFault hands it over when VM is set).
void emVMFault(EmEntryFrame* frame);
// A protected-mode event: 0 resumes the guest, 1 dispatches the frame again
// (it then says trap 1 with the updated state).
extern "C" int wnPMFault(EmEntryFrame* frame);
// Builds the final frame and resumes the guest from it; does not return.
extern "C" [[noreturn]] void emResume(EmEntryFrame* frame);
// The dispatch's state as start-up leaves it.
void emResetFaultDispatch();
