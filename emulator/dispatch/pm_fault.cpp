// wnPMFault: a protected-mode event from the frame to the resume, by trap.
#include "coprocessor/fpu.h"
#include "debug_step.h"
#include "decoder/decoder.h"
#include "decoder/instruction_stats.h"
#include "decoder/operand_access.h"
#include "descriptors/host_form.h"
#include "descriptors/segment_registers.h"
#include "descriptors/write_watch.h"
#include "dispatch_state.h"
#include "div_zero_workaround.h"
#include "exceptions/delivery.h"
#include "exceptions/exception_state.h"
#include "exceptions/guest_snapshot.h"
#include "exceptions/recovery.h"
#include "fault_counters.h"
#include "fault_dispatch.h"
#include "guest_frame.h"
#include "host/notices.h"
#include "mem_hack_fixup.h"
#include "memory/linear_access.h"
#include "own_fault.h"
#include "resume.h"
#include "runtime/emlog.h"
#include "startup/em_exit.h"
#include "startup/em_state.h"
#include "trace/trace_ring.h"

namespace {

constexpr uint32_t kNoRaise = 0xffffffffu;

enum Trap : uint32_t {
  T_DIVIDE = 0, T_DEBUG = 1, T_NO_FPU = 7, T_INVALID_OPCODE = 6, T_INVALID_TSS = 10, T_GP = 13, T_PAGE = 14,
  T_FPU_ERROR = 16, T_MACHINE = 18, T_PATCH_CHECK = 19,
};

// Chains the next instruction into this event (1), unless the chain reached its bound.
int chain() {
  if (++emDispatch.chained >= EM_MAX_CHAINED) {
    ++emDispatch.chain_breaks;
    return 0;
  }
  ++emFaultCounters.call_again_steps;
  return 1;
}

// The instruction's routine from its end.
void run_routine(EmEntryFrame* frame, DecodedInstruction* insn) {
  emCountEmulated(insn);
  frame->kernel.eip = insn->eip;
  insn->routine(insn);
}

// The event goes to the guest's handler of trap; its error code is pushed for
// traps 8 and 10-14 unless it marks a hardware interrupt.
[[noreturn]] void reflect(uint32_t trap, uint32_t error) {
  const bool push = (trap == 8 || (trap >= 10 && trap <= 14)) && !(error & 1);
  emException(trap, error, push);
}

// The memory operand a faulting write goes through; null when none.
const Operand* memory_operand(const DecodedInstruction* insn) {
  for (const Operand& o : insn->operands)
    if (o.kind == EM_OPERAND_MEMORY) return &o;
  return nullptr;
}

uint32_t operand_bytes(const Operand& o, const DecodedInstruction* insn) {
  switch (o.size) {
    case EM_SIZE_BYTE: return 1;
    case EM_SIZE_WORD: return 2;
    case EM_SIZE_DWORD: return 4;
    case EM_SIZE_QWORD: return 8;
    default: return insn->operand_size / 8;
  }
}

// General protection without a routine: a write into a segment made read-only
// because it covers the guest's GDT or LDT runs one step with it writable.
bool start_table_write(const DecodedInstruction* insn) {
  const Operand* o = memory_operand(insn);
  if (!o) return false;
  const int segreg = emOperandSegment(*o);
  const SegmentCache& seg = emSegs[segreg];
  const bool writable_data = (seg.attr & 0x1a) == 0x12;
  if (!emPresent(seg) || !writable_data) return false;
  if (!emWriteWatchInstall(segreg, emEffectiveAddress(insn, o), operand_bytes(*o, insn))) return false;
  emDispatch.pending_step = EM_STEP_TABLE_WRITE;
  return true;
}

// Steps 6 to 10 for one decoded event: 0 resume, 1 dispatch again.
int act(EmEntryFrame* frame, DecodedInstruction* insn, uint32_t trap, bool was_pending) {
  emFrame& k = frame->kernel;
  switch (trap) {
    case T_DIVIDE:
      if (emDivZeroWorkaround(frame, insn)) break;
      reflect(trap, k.error);
    case T_INVALID_OPCODE:
    case T_INVALID_TSS:
      if (!insn->routine) reflect(trap, k.error);
      run_routine(frame, insn);
      emWriteBack(frame, insn);
      emDispatch.pending_step = EM_STEP_NONE;
      if (vxl_security == 2 || !emInProtectedMode()) return 0;
      return chain();
    case T_NO_FPU:
      if (!fpNotAvail(frame, insn)) reflect(k.trapno, k.error);
      break;
    case T_GP:
      if (insn->routine) {
        ++emFaultCounters.gp_emulates;
        run_routine(frame, insn);
        emWriteBack(frame, insn);
        return 0;
      }
      if (start_table_write(insn)) {
        ++emFaultCounters.gp_table_writes;
        break;
      }
      ++emFaultCounters.gp_em_exceptions;
      reflect(trap, k.error);
    case T_PAGE:
      if (k.cr2 <= EM_GUEST_TOP || !emMemHackFixup(frame, insn)) PageFlt(k.cr2, k.error);
      break;
    case T_FPU_ERROR:
      fpErrFault();
      break;
    case T_MACHINE:
      emDispatch.pending_step = EM_STEP_SS_HELD;
      [[fallthrough]];
    case T_DEBUG:
      if (emFpSingleStep) {
        FpSingleStep();
        break;
      }
      if (insn->routine) {
        run_routine(frame, insn);
        emWriteBack(frame, insn);
        if (!emInProtectedMode()) return 0;
        emDispatch.resumed = false;
        return chain();
      }
      if (emDebugStep && emDispatch.resumed && !was_pending) reflect(T_DEBUG, k.error);
      break;
    case T_PATCH_CHECK:
      emLog("wnPMFault: Patch check for %x\n", k.cs);
      break;
    default:
      reflect(trap, k.error);
  }
  emWriteBack(frame, nullptr);
  return 0;
}

// Step 6: the pending step advances; a descriptor-table write ends.
bool advance_pending_step() {
  const uint32_t step = emDispatch.pending_step;
  if (step == EM_STEP_SS_HELD) emDispatch.pending_step = EM_STEP_NONE;
  else if (step == EM_STEP_SS_LOADED) emDispatch.pending_step = EM_STEP_SS_HELD;
  else if (step == EM_STEP_TABLE_WRITE) {
    emWriteWatchRestore();
    emDispatch.pending_step = EM_STEP_NONE;
  }
  return step != EM_STEP_NONE;
}

// Steps 6 to 10 under the armed recovery point.
__attribute__((noinline)) int handle(EmEntryFrame* frame) {
  emFrame& k = frame->kernel;
  const uint32_t trap = k.trapno;
  const bool was_pending = advance_pending_step();
  emSnapshotGuest();
  if (trap >= 8 && trap != T_PAGE && (k.error & 1)) emException(trap, k.error, false);
  if (trap == T_GP) ++emFaultCounters.gp_not_hw_ints;
  DecodedInstruction insn;
  insn.cs = emSegs[EM_CS];
  insn.eip = k.eip;
  emFetchInstruction(&insn);
  emCountTrap(trap);
  emCountInstruction(&insn);
  emTraceRingAdd(&insn);
  return act(frame, &insn, trap, was_pending);
}

// The recovery point: a raised fault is delivered from the event's first
// state; every delivery (possibly out of protected mode) comes back here
// once more and the state is written back.
__attribute__((noinline)) int recover(EmEntryFrame* frame) {
  if (emRaisedVector != kNoRaise) {
    const uint32_t vector = emRaisedVector;
    emRaisedVector = kNoRaise;
    emException(vector, emRaisedError, emPushesError(vector));
  }
  emMainRecoveryArmed = false;
  emDropGuestSnapshot();
  emInIret = false;
  emWriteBack(frame, nullptr);
  if (vxl_security == 2 || !emInProtectedMode()) return 0;
  return chain();
}

}  // namespace

extern "C" int wnPMFault(EmEntryFrame* frame) {
  if ((frame->kernel.cs & 3) <= 1) emOwnFault(frame);
  emTakeProtectedModeGuest(*frame);
  emInstructionStart = frame->kernel.eip;
  if (frame->kernel.trapno == EX_VXL_EXIT) emExitRequest(*frame);
  if (frame->kernel.trapno == EX_VXL_RESET) emSendServerTryBoot();
  emRaisedVector = kNoRaise;
  if (emSetjmp(&emMainRecovery)) return recover(frame);
  emMainRecoveryArmed = true;
  const int result = handle(frame);
  emMainRecoveryArmed = false;
  emDropGuestSnapshot();
  return result;
}
