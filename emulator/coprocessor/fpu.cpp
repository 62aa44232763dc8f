/*
 * Carries a coprocessor error from the trap that reports it to the instruction that ends it. Trap
 * 16 saves the status in emFpu and sets TS, so the next coprocessor instruction arrives in
 * fpNotAvail, which reflects it, posts the IRQ, skips it or lets it run for one step. FpSingleStep
 * then ends the step and runs the routine kept with the instruction, which may clear the state
 * through emFPReset.
 */
#include "fpu.h"

#include "host/kernel_functions.h"
#include "runtime/emlog.h"
#include "startup/em_state.h"
#include "trace/disasm.h"
#include "trace/trace_mask.h"

FpuState emFpu;
bool emFpSingleStep;

namespace {

constexpr uint32_t kCR0_EM = 0x4, kCR0_TS = 0x8, kCR0_NE = 0x20;
constexpr uint32_t kFpuError = 16;
constexpr uint8_t kWait = 0x9b;

bool fp_traced() { return emTraced(EM_TRACE_FP | EM_TRACE_FP_STEP); }

// The instruction runs once on the real coprocessor with TS clear.
int step(const DecodedInstruction* insn) {
  // A copy, because the routine runs at a later trap.
  emFpu.stepped = *insn;
  emFpSingleStep = true;
  pmkfClearTs();
  return 1;
}

}  // namespace

void fpErrFault() {
  emFpu.saved_status = pmkfGetFpsw();
  if (fp_traced()) emLog("fpErrFault: HaveFPU %d, status %x\n", HaveFPU, emFpu.saved_status);
  emFpu.error_pending = true;
  pmkfSetTs();
}

int fpNotAvail(EmEntryFrame* frame, DecodedInstruction* insn) {
  if (fp_traced() && !emTraced(EM_TRACE_DISASM_ALL)) emDisasm(insn);
  if (emCR0 & (kCR0_EM | kCR0_TS)) {
    if (fp_traced()) emLog("fpNotAvail: EM or TS: Redirecting EX_DNAVL fault\n");
    // Tested before the error state, so the guest's own TS wins even with an error pending.
    return 0;
  }
  if (!HaveFPU) {
    if (fp_traced()) emLog("fpNotAvail: No Real FPU: Skipping over FP instruction\n");
    frame->kernel.eip = insn->eip;
    return 1;
  }
  if (emFpu.error_pending) {
    const bool waits = (insn->mode & EM_MODE_FPU_WAIT) || insn->bytes[0] == kWait;
    if (waits) {
      if (emCR0 & kCR0_NE) {
        if (fp_traced()) emLog("fpNotAvail: Converting EX_DNAVL fault to EX_FPERR\n");
        frame->kernel.trapno = kFpuError;
        return 0;
      }
      if (!emFpu.irq_posted) {
        if (fp_traced()) emLog("fpNotAvail: Posting FP Error INT\n");
        pmkfFpuIrq();
        emFpu.irq_posted = true;
        // EIP still points at the instruction; if it traps again, irq_posted sends it to the step.
        return 1;
      }
      if (fp_traced()) emLog("fpNotAvail: FP INT already posted\n");
    }
    if (fp_traced()) emLog("fpNotAvail: Clearing EMUNOEXTFLT - Stepping\n");
    return step(insn);
  }
  if (emTraced(EM_TRACE_FP_STEP)) return step(insn);
  if (fp_traced()) emLog("fpNotAvail: Unexpected fault: skipping instruction\n");
  frame->kernel.eip = insn->eip;
  return 1;
}

void FpSingleStep() {
  // The step is over whatever happens next: the flag never outlives it.
  emFpSingleStep = false;
  if (emFpu.error_pending) {
    // TS is set before the routine runs, so a routine that calls emFPReset leaves it clear.
    pmkfSetTs();
    if (emFpu.stepped.routine) {
      if (fp_traced()) emLog("FpSingleStep: Emulated Function\n");
      emFpu.stepped.routine(&emFpu.stepped);
    }
  } else if (emTraced(EM_TRACE_FP_STEP)) {
    pmkfSetTs();
  }
}

void emFPReset() {
  emFpu.error_pending = false;
  emFpu.irq_posted = false;
  emFpu.saved_status = 0;
  pmkfClearTs();
}
