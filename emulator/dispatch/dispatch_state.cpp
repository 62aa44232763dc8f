/*
 * Holds the state carried between guest events and counts traps and emulated instructions.
 * Start-up and reset both set not_pm_resume, so the next protected-mode event loads all six
 * segment registers afresh.
 */
#include "dispatch_state.h"

#include "fault_counters.h"
#include "decoder/mnemonics.h"
#include "fault_dispatch.h"
#include "startup/em_state.h"

DispatchState emDispatch{EM_STEP_NONE, false, true, false, false, false, 0, 0, 0, 0};

void emCountTrap(uint32_t trap) {
  // Trap 19 and above have no slot and are left out.
  if (trap < EM_COUNTED_TRAPS) ++emFaultCounters.traps[trap];
}

void emCountEmulated(const DecodedInstruction* insn) {
  if (emInV86Task()) ++emFaultCounters.vm_emulates;
  else if (emInProtectedMode()) ++emDispatch.emulated_pm;
  else ++emFaultCounters.rm_emulates;
  if (insn->mnemonic == emMnemonics[MN_IRET] || insn->mnemonic == emMnemonics[MN_IRETD]) ++emFaultCounters.irets;
}

void emResetFaultDispatch() {
  // Carried over the reset, so that a second own fault is still treated as the second.
  const uint32_t own_faults = emDispatch.own_faults;
  emDispatch = DispatchState{EM_STEP_NONE, false, true, false, false, false, 0, 0, 0, own_faults};
  emFaultCounters = EmFaultCounters{};
}
