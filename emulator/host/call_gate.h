// The call gate U_EMGS (0x84, DPL 3, into 0x35:0xBF0021A0): three ring-1
// services for patched guest code, chosen by the offset byte of its far call
// (the byte 4 before the return address). The gate entry turns the call frame
// into an interrupt-return frame that coincides with the fault frame, so the
// services reach the caller's registers at their fixed places.
//
// Trust: the caller is guest code. Every selector and address it hands over is
// checked against the caller's own segments before the emulator touches it;
// a bad one becomes the caller's general-protection fault at its call.
#pragma once

#include <stdint.h>

#include "startup/entry_frame.h"

enum : uint8_t { GATE_COPY_DESCRIPTOR = 0, GATE_SET_ACCESS = 1, GATE_FINISH_STACK_SWITCH = 2 };

// Called by the gate entry with the frame: 0 returns to the caller; 1 when the
// frame now holds the caller's general-protection fault, which the
// protected-mode dispatch then handles.
extern "C" int emGateService(EmEntryFrame* frame);
