// The image's entry code (entries.cpp), at fixed addresses from 0xBF002044:
//   0xBF002044  first entry from virtual-8086 mode    0xBF002054  first entry from protected mode
//   0xBF00206C  virtual-8086 fault entry              0xBF002084  protected-mode fault entry
//   0xBF0021A0  the call gate's entry
// The first entries run wnInit once and continue at the virtual-8086 fault
// entry, which handles the first event as an ordinary virtual-8086 fault.
#pragma once

#include "entry_frame.h"

extern "C" void emFirstEntryV86();
extern "C" void emFirstEntryPM();
extern "C" void emFaultEntryV86();
extern "C" void emFaultEntryPM();
extern "C" void emGateEntry();

// The resume stub: segment registers from the frame when its CR0 has PE, the
// general registers, then int 0x22 function 2 with the stack at the frame's
// first word (the module reads the resume frame at ESP + 44).
extern "C" [[noreturn]] void emResumeStub(EmEntryFrame* frame);
