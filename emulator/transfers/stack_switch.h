// The switch to an inner level's stack from the current TSS, for interrupt
// delivery and calls through gates.
#pragma once

#include <stdint.h>

constexpr uint32_t EM_INVALID_TSS = 10;

// Takes SS:ESP of level from the TSS (invalid TSS (fault_selector) when the
// TSS does not hold them), loads SS at that level, pushes the old GS, FS, DS
// and ES when a virtual-8086 task was interrupted (they become null), then
// the old SS and ESP, then copies count parameters from the old stack, the
// deepest first. size is 16 or 32.
void emInnerStack(uint32_t size, uint32_t level, uint32_t count, uint16_t fault_selector);
