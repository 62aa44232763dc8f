// The fault dispatch's counters: events by trap number and the kinds of
// work the dispatch did. The statistics (service 16) write them, service 18
// clears them; the interrupt counts are the delivery's (exceptions/delivery.h).
#pragma once

#include <stdint.h>

constexpr uint32_t EM_COUNTED_TRAPS = 19;  // traps 0-18

struct EmFaultCounters {
  uint32_t traps[EM_COUNTED_TRAPS];
  uint32_t call_again_steps;   // protected-mode events dispatched again without leaving
  uint32_t gp_emulates;        // general-protection faults emulated
  uint32_t gp_table_writes;    // guest writes into its GDT or LDT stepped through
  uint32_t gp_not_hw_ints;     // general-protection faults that were no hardware interrupt
  uint32_t gp_em_exceptions;   // general-protection faults reflected into the guest
  uint32_t rm_emulates, vm_emulates;  // instructions emulated in real mode and in virtual-8086 tasks
  uint32_t irets, set_contexts, set_hold_ints, set_nts, flush_tlbs;
};
static_assert(sizeof(EmFaultCounters) == 31 * 4, "31 counter words");

extern EmFaultCounters emFaultCounters;
