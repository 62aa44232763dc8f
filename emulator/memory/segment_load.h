// Loading segment registers with the processor's rules on the emulator's
// state: emLoadSR for SS and the data registers (real-mode and virtual-8086
// segments by value), and CS from a descriptor for far transfers and gates.
// A refused load raises the guest's exception and never returns.
#pragma once

#include <stdint.h>

#include "descriptors/segment_cache.h"

constexpr uint32_t EM_SEGMENT_NOT_PRESENT = 11;

// Loads segreg with selector: the new highest valid offset. Faults use
// vector (general protection or invalid TSS), a missing segment raises
// segment not present (a stack segment: stack fault), each with the
// selector; the selector's accessed bit is set in the guest table.
uint32_t emLoadSR(int segreg, uint16_t selector, uint32_t vector);
// The protected-mode checks of an SS load at level cpl: RPL (2 taken as 0
// at level 0) and DPL equal to cpl, writable data, present; the descriptor
// in *cache, nothing loaded.
void emCheckSS(uint16_t selector, uint32_t cpl, uint32_t vector, SegmentCache* cache);

// CS takes descriptor (its selector set by the caller): conforming code of a
// DPL not above emCPL, or non-conforming code of DPL emCPL and not below the
// selector's RPL (RPL 2 taken as 0, DPL 1 and 2 as 0).
void emLoadCS(const SegmentCache& descriptor, uint32_t vector);
// The same checks for a load at level cpl, loading nothing (a transfer checks
// its target before it changes any state).
void emCheckCS(const SegmentCache& descriptor, uint32_t cpl, uint32_t vector);
