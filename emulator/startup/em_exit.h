// The emulator's one way out, and the module's exit request.
#pragma once

#include <stdint.h>

#include "entry_frame.h"

constexpr uint32_t EX_VXL_EXIT = 0x11;  // the module's exit request, as a trap number
constexpr uint32_t EX_VXL_RESET = 0x14;

// Ends the virtual machine process: code 1 for an unexpected trap or a failed
// request (with the unknown-trap report), 2 after a fatal condition already
// reported. The log is closed (the release build removes one it left empty),
// then SIGTERM to the own process.
[[noreturn]] void emExit(int code);
// The exit request (trap 0x11) in the frame: the report of the trap and error
// that led to it (high and low half of the error word), then emExit(2).
[[noreturn]] void emExitRequest(const EmEntryFrame& frame);
// Trace build: SIGTERM during an exit request flushes the log and is noted.
void emVxlExitSig(int signal);
