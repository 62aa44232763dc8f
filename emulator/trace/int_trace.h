// The INT trace line (trace bit 0x40, trace build): an interrupt delivered
// through the guest's IDT.
#pragma once

#include <stdint.h>

// "%s: INT %x: from %x:%x to %x:%x, ax=%x" with the gate's kind, and for a
// page fault the line with CR2 after it.
void emTraceInt(const char* gate, uint32_t vector, uint32_t from_cs, uint32_t from_eip, uint32_t to_cs,
                uint32_t to_eip);
