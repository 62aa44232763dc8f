/*
 * Runs the software interrupts of the guest, moving EIP past the instruction first so that the
 * frame emIntGate pushes returns behind it.
 */
#include "int_routines.h"

#include "delivery.h"
#include "kernel_debugger/kernel_debugger.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"

namespace {

constexpr uint32_t kOverflow = 4, kDebuggerInt = 0x41, kDebuggerServices = 0x68;
constexpr uint32_t kOF = 0x800;

}  // namespace

int emINT(DecodedInstruction* insn) {
  const uint32_t vector = insn->operands[0].value & 0xff;
  emFixedFrame().kernel.eip = insn->eip;
  if (emInProtectedMode() && (vector == kDebuggerInt || vector == kDebuggerServices)) {
    // Counted here because this path never reaches emIntGate, which counts the vectors it
    // delivers.
    ++emVectorCounts[vector];
    if (vector == kDebuggerInt) wnKernelDebugger();
    else wnKdbINT68();
    return 0;
  }
  emIntGate(vector, true);
  return 0;
}

int emINTO(DecodedInstruction* insn) {
  emFixedFrame().kernel.eip = insn->eip;
  if (vflags & kOF) emIntGate(kOverflow, true);
  return 0;
}
