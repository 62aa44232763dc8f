/*
 * Logs and clears the trace build's counters: the fault counters, the interrupt counts by vector
 * and the call count in each service slot. The overloads that take an instruction are the service
 * handlers; they call the plain functions of the same name, so the handlers answer 0 in both
 * builds while the release build does no work.
 */
#include "statistics.h"

#include "dispatch/fault_counters.h"
#include "exceptions/delivery.h"
#include "runtime/emlog.h"
#include "runtime/strings.h"
#include "service_table.h"

#if EM_TRACE

namespace {

constexpr uint32_t kSoftwareInts = 0x80;
// Vectors summed into one line because they have none of their own; 1, 6, 7, 10, 13 and 16 are
// logged separately and would be counted twice if added here.
constexpr uint32_t kOtherTraps[] = {0, 2, 3, 4, 5, 8, 9, 11, 12, 14, 15, 17};

}  // namespace

void wnDumpStats() {
  const EmFaultCounters& c = emFaultCounters;
  uint32_t others = 0;
  for (uint32_t t : kOtherTraps) others += c.traps[t];
  emLog("Debug Exceptions     1\t%8d\n", c.traps[1]);
  emLog("   CallAgainSteps     \t%8d\n", c.call_again_steps);
  emLog("Invalid Opcode       6\t%8d\n", c.traps[6]);
  emLog("Device Not Available 7\t%8d\n", c.traps[7]);
  emLog("Invalid TSS          10\t%8d\n", c.traps[10]);
  emLog("GP GPEmulates        13\t%8d\n", c.gp_emulates);
  emLog("GP tableWrites       13\t%8d\n", c.gp_table_writes);
  emLog("GP NotHWInts         13\t%8d\n", c.gp_not_hw_ints);
  emLog("GP emExceptions +2ab 13\t%8d\n", c.gp_em_exceptions);
  emLog("GP Fault Totals      13\t%8d\n", c.traps[13]);
  emLog("Floating Point Error 16\t%8d\n", c.traps[16]);
  emLog("All other traps    0-18\t%8d\n", others);
  emLog("RMEmulates            \t%8d\n", c.rm_emulates);
  emLog("VMEmulates            \t%8d\n", c.vm_emulates);
  emLog("Irets                 \t%8d\n", c.irets);
  emLog("SetContexts           \t%8d\n", c.set_contexts);
  emLog("setHoldInts           \t%8d\n", c.set_hold_ints);
  emLog("setNTs                \t%8d\n", c.set_nts);
  emLog("FlushTLBs             \t%8d\n", c.flush_tlbs);
  for (uint32_t i = 0; i < kSoftwareInts; ++i)
    if (emVectorCounts[i]) emLog("Int 0%xh    \t\t%8d\n", i, emVectorCounts[i]);
  for (uint32_t n = 0; n < EM_SERVICES; ++n)
    if (wn_service_table[n].count) emLog("VexalFunc 0x%x %s %8d\n", n, wn_service_table[n].name, wn_service_table[n].count);
  emLogFlush();
}

void wnClearStats() {
  emrt::memset(&emFaultCounters, 0, sizeof emFaultCounters);
  emrt::memset(emVectorCounts, 0, sizeof emVectorCounts);
  // This also wipes the count of the clearing call itself, which emVexalFunc made before the
  // handler ran.
  for (VexalService& s : wn_service_table) s.count = 0;
  emLog("ClearStats called.\n");
  emLogFlush();
}

#else

// Empty bodies let the handlers below stay in the service table of either build.
void wnDumpStats() {}
void wnClearStats() {}

#endif

int wnDumpStats(DecodedInstruction*) {
  wnDumpStats();
  return 0;
}

int wnClearStats(DecodedInstruction*) {
  wnClearStats();
  return 0;
}
