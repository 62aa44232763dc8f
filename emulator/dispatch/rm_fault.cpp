// wnRMFault and emVMFault: events of a guest in real mode and of a
// virtual-8086 task under protected mode.
#include "coprocessor/fpu.h"
#include "decoder/decoder.h"
#include "decoder/instruction_stats.h"
#include "decoder/mnemonics.h"
#include "descriptors/segment_registers.h"
#include "dispatch_state.h"
#include "exceptions/delivery.h"
#include "exceptions/exception_state.h"
#include "exceptions/guest_snapshot.h"
#include "exceptions/recovery.h"
#include "fault_dispatch.h"
#include "guest_frame.h"
#include "host/notices.h"
#include "patching/kernel_patching.h"
#include "resume.h"
#include "runtime/emlog.h"
#include "startup/em_exit.h"
#include "startup/em_state.h"
#include "system/ldt_load.h"
#include "trace/dumps.h"
#include "trace/exception_report.h"
#include "trace/trace_mask.h"
#include "trace/trace_ring.h"

namespace {

constexpr uint32_t kNoRaise = 0xffffffffu;
constexpr uint32_t kDebug = 1, kNoFpu = 7, kInvalidOpcode = 6, kGP = 13, kPage = 14, kFpuError = 16;
constexpr uint16_t kPatchMarker = 0x9c9c;

void decode_at_eip(EmEntryFrame* frame, DecodedInstruction* insn) {
  insn->cs = emSegs[EM_CS];
  insn->eip = frame->kernel.eip;
  emInstructionStart = frame->kernel.eip;
  emFetchInstruction(insn);
}

void record(const DecodedInstruction* insn) {
  emCountInstruction(insn);
  emTraceRingAdd(insn);
}

// A raised fault comes back here first: it is delivered, which comes back again.
void deliver_raised() {
  if (emRaisedVector == kNoRaise) return;
  const uint32_t vector = emRaisedVector;
  emRaisedVector = kNoRaise;
  emException(vector, emRaisedError, emPushesError(vector));
}

void end_event() {
  emMainRecoveryArmed = false;
  emDropGuestSnapshot();
  emInIret = false;
}

__attribute__((noinline)) void real_mode_event(EmEntryFrame* frame) {
  const emFrame& k = frame->kernel;
  emSnapshotGuest();
  if (!(k.error & 1)) {
    DecodedInstruction insn;
    decode_at_eip(frame, &insn);
    // The patch marker word at CS:IP is the identification's to claim.
    if (insn.bytes[0] == uint8_t(kPatchMarker) && emPeekByte(&insn, 0) == uint8_t(kPatchMarker >> 8) &&
        IdentifyWindowsKernel() == 0)
      PatchRealMode();
    record(&insn);
    if (k.trapno == kDebug && emFpSingleStep) {
      FpSingleStep();
      return;
    }
    if (k.trapno == kNoFpu) {
      if (!fpNotAvail(frame, &insn)) emIntGate(kNoFpu, false);
      return;
    }
    if (k.trapno == kFpuError) {
      fpErrFault();
      return;
    }
    if (!insn.routine || k.trapno == kDebug) return;
    emCountEmulated(&insn);
    frame->kernel.eip = insn.eip;
    insn.routine(&insn);
    if (emCR0 & EM_CR0_PE) {
      emRealModeToAliases();
      emDispatch.pending_step = EM_STEP_NONE;
      emFpSingleStep = false;
    }
    return;
  }
  if (emTraced(EM_TRACE_HWINT)) emLog("emVMFault: delivering hwint %x in VREAL mode.\n", k.trapno);
  emIntGate(k.trapno, false);
}

// The trap goes to the guest's handler, with an error code for 8, 10-13 and 0x11.
[[noreturn]] void reflect_v86(uint32_t trap, uint32_t error) {
  const bool push = trap == 8 || (trap >= 10 && trap <= 13) || trap == EX_VXL_EXIT;
  emException(trap, error, push);
}

__attribute__((noinline)) void v86_event(EmEntryFrame* frame) {
  const emFrame& k = frame->kernel;
  const uint32_t trap = k.trapno;
  emSnapshotGuest();
  DecodedInstruction insn;
  if ((k.error & 1) && trap != kPage) {
    decode_at_eip(frame, &insn);
    record(&insn);
    if (emTraced(EM_TRACE_HWINT)) emLog("emVMFault: delivering hwint %x in V86 mode.\n", trap);
      emException(trap, k.error, false);
  }
  if (trap == kPage) PageFlt(k.cr2, k.error);
  decode_at_eip(frame, &insn);
  record(&insn);
  if (trap == kNoFpu) {
    if (!fpNotAvail(frame, &insn)) reflect_v86(k.trapno, k.error);
    return;
  }
  if (trap == kFpuError) {
    fpErrFault();
    return;
  }
  if (trap == kDebug && emFpSingleStep) {
    FpSingleStep();
    return;
  }
  if (emTraced(EM_TRACE_V86_ARPL) && trap == kInvalidOpcode && insn.mnemonic == emMnemonics[MN_ARPL])
    emLog("wnVMFault: ARPL => ax=%x, flags=%x\n", frame->eax & 0xffff, vflags);
  const bool emulated = trap == kGP || trap == kInvalidOpcode || trap == kDebug;
  if (!emulated || !insn.routine) reflect_v86(trap, k.error);
  // Emulated instructions one after another while the task stays in
  // virtual-8086 mode, bounded so that interrupts get their turn.
  for (uint32_t n = 0; n < EM_MAX_CHAINED && insn.routine && emInV86Task(); ++n) {
    emCountEmulated(&insn);
    frame->kernel.eip = insn.eip;
    insn.routine(&insn);
    emDropGuestSnapshot();
    if (!emInV86Task()) return;
    emSnapshotGuest();
    decode_at_eip(frame, &insn);
    record(&insn);
  }
}

// The state after a virtual-8086 event: a task still in virtual-8086 mode
// resumes from its caches; one that left it (a delivery into level 0) has
// every segment register mapped to the host.
void write_back_v86(EmEntryFrame* frame) {
  if (emInProtectedMode())
    for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r) emRemapped[r] = true;
  emWriteBack(frame, nullptr);
}

// The guest's segments, flags and CR2 from the frame; the module's exit and
// reset requests, which do not return.
void take_guest(EmEntryFrame* frame, uint8_t attr) {
  const emFrame& k = frame->kernel;
  emCR2 = k.cr2;
  emTakeRealModeGuest(*frame, attr);
  emDispatch.not_pm_resume = true;
  vflags = emGuestIopl(k.eflags) & ~EM_FLAG_NT;
  emInstructionStart = k.eip;
  if (k.trapno == EX_VXL_EXIT) emExitRequest(*frame);
  if (k.trapno == EX_VXL_RESET) emSendServerTryBoot();
}

}  // namespace

void emVMFault(EmEntryFrame* frame) {
  emCR0 = frame->kernel.cr0;
  take_guest(frame, EM_ATTR_V86);
  emRaisedVector = kNoRaise;
  if (emSetjmp(&emMainRecovery)) {
    deliver_raised();
    end_event();
    write_back_v86(frame);
    return;
  }
  emMainRecoveryArmed = true;
  v86_event(frame);
  end_event();
  write_back_v86(frame);
}

extern "C" void wnRMFault(EmEntryFrame* frame) {
  const emFrame& k = frame->kernel;
  if (k.eflags & EM_FLAG_VM) {
    emVMFault(frame);
    return;
  }
  emCR0 = k.cr0;
  if (emCR0 & EM_CR0_PE) {
    emCR0 = EM_CR0_ET;
    emLeavePM();
  }
  take_guest(frame, EM_ATTR_REAL_MODE);
  if (k.trapno == kPage) {
    emLog("wnRMFault: Unexpected PAGE Fault in Real Mode!\n");
    emDumpFrame(*frame);
    emExceptionTrace(kPage, k.error);
    emExit(1);
  }
  emRaisedVector = kNoRaise;
  if (emSetjmp(&emMainRecovery)) {
    deliver_raised();
    end_event();
    emLog("setjmp returned in wnRMFault!\n");
    if (emInProtectedMode()) emWriteBack(frame, nullptr);
    return;
  }
  emMainRecoveryArmed = true;
  real_mode_event(frame);
  end_event();
}
