// The coprocessor's error reporting as a PC gives it: a pending error is
// announced as exception 16 (guest CR0.NE set) or IRQ 13 (NE clear), the
// instructions that store the status word see the status saved at the error,
// and FCLEX or FINIT end the error state. The guest's own EM and TS are
// honoured, and coprocessor instructions are skipped when the host has none.
#pragma once

#include <stdint.h>

#include "decoder/decoded_instruction.h"
#include "startup/entry_frame.h"

struct FpuState {
  uint16_t saved_status;  // the status at the last error, 0 none
  bool error_pending;
  bool irq_posted;
  DecodedInstruction stepped;  // the instruction being stepped, its routine run afterwards
};
extern FpuState emFpu;
// Set while a coprocessor instruction runs one step with TS clear (the
// dispatcher and the resume read it).
extern bool emFpSingleStep;

// Trap 16: the saved status read and kept, the error pending, TS set.
void fpErrFault();
// Trap 7: 0 when the trap goes to the guest (the frame's trap may have become
// 16), non-zero when handled.
int fpNotAvail(EmEntryFrame* frame, DecodedInstruction* insn);
// Trap 1 while the coprocessor steps: the step ends.
void FpSingleStep();
// The error state ends: nothing pending or posted, no saved status, TS clear.
void emFPReset();

// The routines run after the real instruction stored its result.
int emFSTSW(DecodedInstruction* insn);
int emFSTENV(DecodedInstruction* insn);
int emFSAVE(DecodedInstruction* insn);
int emFCLEX(DecodedInstruction* insn);
int emFINIT(DecodedInstruction* insn);
