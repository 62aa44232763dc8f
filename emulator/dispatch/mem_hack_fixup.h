// The workaround for one guest sequence that stores the IDT register with
// SIDT [EAX] and then loads through the base it got, which on this host lies
// above the memory image: EBX takes the emulator's virtual IDT base and the
// load is retried. The instruction 7 bytes back is read as a probe: an
// unreadable or undecodable byte means no fixup.
#pragma once

#include "decoder/decoded_instruction.h"
#include "startup/entry_frame.h"

// 1 when the page fault at the frame's CR2 was this sequence (EBX set).
int emMemHackFixup(EmEntryFrame* frame, const DecodedInstruction* insn);
