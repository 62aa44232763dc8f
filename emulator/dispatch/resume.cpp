/*
 * Turns the emulator's guest state into the final frame and enters the guest through emResumeStub.
 * A protected-mode guest gets the shadow selectors and flags that may force single steps; any
 * other gets its own selectors and ESP cut to 16 bits. Changes made for the resume, such as IF
 * forced off or IOPL 0 given as 2, are recorded in emDispatch, so that the next event can undo
 * them.
 */
#include "resume.h"

#include "coprocessor/fpu.h"
#include "debug_step.h"
#include "descriptors/segment_registers.h"
#include "dispatch_state.h"
#include "fault_counters.h"
#include "fault_dispatch.h"
#include "guest_frame.h"
#include "startup/em_state.h"
#include "startup/entries.h"

namespace {

uint32_t iopl_at_least_2(uint32_t flags) {
  return (flags & EM_FLAG_IOPL) == 0 ? flags | 0x2000 : flags;
}

}  // namespace

uint32_t emPMResumeFlags(uint32_t flags, bool held, bool remapped, bool debug_step) {
  // Starts from the held form and relaxes it below. Flags 0x202 give 0x2102 when held, 0x2202 when
  // free and 0x2302 when only a register is remapped.
  uint32_t out = (flags & ~EM_FLAG_IF) | EM_FLAG_TF;
  if (!held) {
    out = (out & ~EM_FLAG_TF) | (flags & EM_FLAG_IF);
    if (remapped || (debug_step && (flags & EM_FLAG_TF))) out |= EM_FLAG_TF;
  }
  return iopl_at_least_2(out);
}

uint32_t emRealResumeFlags(uint32_t flags, bool fp_step, bool pe, bool debug_step) {
  uint32_t out = flags & ~(EM_FLAG_NT | EM_FLAG_TF);
  const bool guest_tf = (flags & EM_FLAG_TF) != 0;
  if (fp_step || (pe && guest_tf) || (debug_step && guest_tf)) out |= EM_FLAG_TF;
  return iopl_at_least_2(out);
}

// The RPL is left out of the comparison, since the guest's selector can carry a different level
// from the host's.
int emRemappedCount() {
  int count = 0;
  for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r)
    if ((emShadowSel[r] & 0xfffc) != (emSegs[r].selector & 0xfffc)) ++count;
  return count;
}

extern "C" void emResume(EmEntryFrame* frame) {
  emFrame& k = frame->kernel;
  uint32_t flags;
  if (emInProtectedMode()) {
    emShadowsToFrame(frame);
    const bool held = emDispatch.pending_step != EM_STEP_NONE || emFpSingleStep;
    flags = emPMResumeFlags(vflags, held, emRemappedCount() != 0, emDebugStep != 0);
    // Set only if the guest had IF and lost it here; otherwise the next event would turn
    // interrupts on for a guest that had them off.
    emDispatch.if_forced_off = (vflags & EM_FLAG_IF) && !(flags & EM_FLAG_IF);
    if (emDispatch.if_forced_off) ++emFaultCounters.set_hold_ints;
    ++emFaultCounters.set_nts;
    emDispatch.not_pm_resume = false;
    emDispatch.guest_nt = (vflags & EM_FLAG_NT) != 0;
  } else {
    k.es = emSegs[EM_ES].selector;
    k.cs = emSegs[EM_CS].selector;
    k.ss = emSegs[EM_SS].selector;
    k.ds = emSegs[EM_DS].selector;
    k.fs = emSegs[EM_FS].selector;
    k.gs = emSegs[EM_GS].selector;
    k.esp &= 0xffff;
    flags = emRealResumeFlags(vflags, emFpSingleStep, (emCR0 & EM_CR0_PE) != 0, emDebugStep != 0);
    emDispatch.if_forced_off = false;
    emDispatch.not_pm_resume = true;
    emDispatch.guest_nt = false;
  }
  // Taken from vflags, because flags already holds the raised IOPL.
  emDispatch.guest_iopl0 = (vflags & EM_FLAG_IOPL) == 0;
  emDispatch.resumed = true;
  emDispatch.chained = 0;
  k.cr0 = emCR0;
  k.cr2 = emCR2;
  k.eflags = flags;
  ++emFaultCounters.set_contexts;
  emResumeStub(frame);
}
