// What the fault dispatch keeps from one guest event to the next: the
// pending step, the flags the resume forced, the guest's own NT and IOPL 0, the chain
// of emulated instructions; the statistics' counters are in fault_counters.h.
#pragma once

#include <stdint.h>

#include "decoder/decoded_instruction.h"

// The pending step: the guest runs one instruction with TF set and
// interrupts held off before the next event completes it.
enum PendingStep : uint32_t {
  EM_STEP_NONE = 0,
  EM_STEP_SS_LOADED = 2,  // SS was loaded: the next instruction runs with interrupts held off
  EM_STEP_SS_HELD = 3,    // that instruction is being stepped
  EM_STEP_TABLE_WRITE = 4,  // a write into the guest's GDT or LDT is being stepped
};

// Emulated instructions chained in one event (wnPMFault answering 1) before
// the guest is resumed so that interrupts and signals get their turn.
constexpr uint32_t EM_MAX_CHAINED = 64;

struct DispatchState {
  uint32_t pending_step;
  bool if_forced_off;     // the last resume cleared the guest's IF
  bool not_pm_resume;     // the last resume was not a protected-mode one
  bool resumed;           // a resume happened since the last emulated step
  bool guest_nt;          // the guest's own NT (the protected-mode resume forces NT)
  bool guest_iopl0;       // the guest's own IOPL is 0 (the resume gives it as 2)
  uint32_t chained;       // emulated instructions chained in the current event
  uint32_t chain_breaks;  // chains ended at EM_MAX_CHAINED
  uint32_t emulated_pm;   // instructions emulated in protected mode
  uint32_t own_faults;    // faults of the emulator's own code (never reset)
};
extern DispatchState emDispatch;

// Events by trap (the statistics count traps 0-18).
void emCountTrap(uint32_t trap);
// An instruction emulated, counted by the guest's mode (and IRETs apart).
void emCountEmulated(const DecodedInstruction* insn);
