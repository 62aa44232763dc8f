// The exception report and the trace ring's exception record.
#pragma once

#include <stdint.h>

#include "startup/entry_frame.h"

// The report for an exception: its vector and name, error, and the guest
// event's frame. Until the decoder and the descriptor tables are built the
// report holds the frame's words only (no listing, no descriptors).
void emExceptionTrace(uint32_t vector, uint32_t error);
// The frame dump: registers, selectors, trap number and error of the frame.
void emDumpFrame(const EmEntryFrame& frame);
// Trace build: the ring's record for delivered exceptions. There is no trace
// ring until the decoder is built, so there is nothing to prepare yet.
void emTraceRingInit();
