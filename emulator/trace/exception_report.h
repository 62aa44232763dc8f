// The exception report of both builds: the exception and its name, a listing
// of the code around the faulting instruction (its bytes shown), the CPU
// state, in protected mode the descriptors of the segment registers, the
// host's proxies and the table registers, and two lines of the stack. Guest
// memory is read only through the checked access with the probe armed.
#pragma once

#include <stdint.h>

// Set while a report is being written: a report begun inside one ends the
// emulator (emExit(2)).
extern bool emInExceptionTrace;

// The full report for vector and error, at the current CS and instruction start.
void emExceptionTrace(uint32_t vector, uint32_t error);

// Whether a delivered exception gets the full report, and the report when it
// does: always during an emulated IRET outside virtual-8086 mode; never for
// page faults, hardware interrupts (error bit 0), general protection 0xe0,
// vectors 3, 6, 7, 11, 12, 16; general protection not after a counted
// refusal (the count drops) nor from a virtual-8086 task; every other vector.
// Vector 0x11 ends the emulator with its report (emExit(1)).
bool emTraceCatchException(uint32_t vector, uint32_t error);
