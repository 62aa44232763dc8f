// The fault and service statistics of the trace build (services 16 and 18):
// the fault dispatch's counters, the delivery's interrupt counts and the
// services' call counts. The release build keeps none: both do nothing there.
#pragma once

#include "decoder/decoded_instruction.h"

// Logs the counters, every software interrupt 0x00-0x7F and every service
// with a count, then flushes the log.
void wnDumpStats();
// Zeroes every counter and call count, logs "ClearStats called.\n" and flushes.
void wnClearStats();
// Services 16 and 18.
int wnDumpStats(DecodedInstruction* insn);
int wnClearStats(DecodedInstruction* insn);
