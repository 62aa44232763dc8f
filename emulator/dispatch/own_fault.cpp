/*
 * Sorts a fault taken in the emulator's own code into a failed guest access, raised to the armed
 * recovery point, or a fatal error. The count goes up before the report starts, so a fault inside
 * the report takes the shorter second path.
 */
#include "own_fault.h"

#include "dispatch_state.h"
#include "exceptions/recovery.h"
#include "memory/linear_access.h"
#include "runtime/emlog.h"
#include "runtime/syscalls.h"
#include "startup/em_exit.h"
#include "startup/em_state.h"
#include "trace/dumps.h"
#include "trace/exception_report.h"
#include "trace/trace_ring.h"

namespace {
constexpr uint32_t kPageFault = 14, kGeneralProtection = 13;
constexpr uint32_t kWriteBit = 2, kUserBit = 4;
}  // namespace

void emOwnFault(EmEntryFrame* frame) {
  const emFrame& k = frame->kernel;
  if (emProbeArmed() || emGuestAccessArmed) {
    emGuestAccessArmed = false;
    // The user bit follows the guest's level, because the access itself ran at the emulator's: a
    // write for level 3 gives 6, a read for level 0 gives 0.
    if (k.trapno == kPageFault) emRaisePageFault(k.cr2, (k.error & kWriteBit) | (emCPL == 3 ? kUserBit : 0));
    emRaiseException(kGeneralProtection, 0);
  }
  const uint32_t count = ++emDispatch.own_faults;
  if (count == 1) {
    emLog("WARNING: Emulator generated fault!\n");
    emLog("wnPMFault: emFrame:\n");
    emDumpFrame(*frame);
    emTraceRingDump();
    emExceptionTrace(k.trapno, k.error);
    emExit(1);
  }
  if (count == 2) {
    emLog("WARNING: Emulator fault: REENTERED\n");
    emExit(2);
  }
  emrt::exit(3);
}
