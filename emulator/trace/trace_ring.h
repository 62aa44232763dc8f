// The trace ring of the trace build: the last 256 decoded instructions and
// delivered exceptions, newest last, for the dump an error report writes.
// The release build keeps no history: these do nothing there.
#pragma once

#include <stdint.h>

#include "decoder/decoded_instruction.h"

constexpr uint32_t EM_TRACE_RING = 256;

// Prepares the exception record from a decoded CD 22, so that an exception
// prints like an instruction, and empties the ring (start-up).
void emTraceRingInit();
// Records a decoded instruction, except a repeated string instruction (first
// byte F2 or F3) at the linear address recorded last; with trace bit 0x1 it
// is disassembled into the log, with bit 0x2 when it has a routine.
void emTraceRingAdd(const DecodedInstruction* insn);
// Records a delivered exception ("hwint" when bit 0 of the error is set,
// else "exceptn") at the current CS and instruction start; with trace bits
// 0x3 it is disassembled into the log.
void emTraceRingAddException(uint32_t vector, uint32_t error);
// "Dumping trace buffer. Time goes back reading down...", the entries from
// the newest to the oldest but one, numbered, "TraceBuffer end:".
void emTraceRingDump();
