// Exception and interrupt delivery to the guest's own handlers: through the
// real-mode vector table or the guest's IDT (interrupt and trap gates, with
// the privilege checks and the stack switch), the double-fault rule by the
// vector class table, the bound on nested deliveries, the reset that ends a
// double fault, the guest page fault. A delivery always ends with a jump to
// the main recovery point (or the probe point while a report reads memory).
#pragma once

#include <stdint.h>

// The class in progress: 0 none, 1 a hardware interrupt or a class-1
// exception, 2 and 3 the class being delivered (3 also a page fault), 4 a
// double fault being raised, 8 a page fault raised during a page-fault delivery.
extern uint32_t emExcClass;
// Deliveries by vector (all 256).
extern uint32_t emVectorCounts[256];
// Nested deliveries beyond this are taken as a double fault.
constexpr uint32_t EM_MAX_NESTED_DELIVERIES = 3;

// Delivers vector (error pushed when push is set; error bit 0 marks a
// hardware interrupt) and jumps to the main recovery point with the vector.
// With the emulator's stack at its floor it ends in emReset instead.
[[noreturn]] void emException(uint32_t vector, uint32_t error, bool push);
[[noreturn]] void emExceptionError(uint32_t vector, uint32_t error);     // error & 0xfffc, pushed
[[noreturn]] void emExceptionIdt(uint32_t vector, uint32_t error);       // error & 0xfffe (the IDT bit kept), pushed
[[noreturn]] void emExceptionNoError(uint32_t vector);
// Whether the processor pushes an error code for vector.
bool emPushesError(uint32_t vector);

// The guest page fault at address with error.
[[noreturn]] void PageFlt(uint32_t address, uint32_t error);
// The end of a double fault: the trace build's report and exit, the release
// build's processor reset (F000:FFF0 in real mode).
[[noreturn]] void emReset(uint32_t vector, uint32_t error);

// Enters the handler of vector: the vector table in real mode, the IDT
// otherwise (soft for INT n, INT3 and INTO: the gate's DPL is checked).
// Answers the width an error code is pushed at: the gate's (for a task gate
// the new TSS's), 0 in real mode, where the processor pushes none.
uint32_t emIntGate(uint32_t vector, bool soft);
// Enters a protected-mode handler at selector:offset through an interrupt
// (interrupt_gate set: IF cleared) or trap gate of size 16 or 32.
void emPMInt(uint32_t size, uint16_t selector, uint32_t offset, bool interrupt_gate);
