#include "hlt.h"

#include "decoder/decoder.h"
#include "host/kernel_functions.h"
#include "moves/flag_instructions.h"
#include "patching/hlt_table.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"
#include "system_guards.h"

namespace {

constexpr uint8_t kHlt = 0xf4, kPushf = 0x9c, kPopf = 0x9d;

// The replaced one-byte instruction decoded in the HLT's place and run, with
// the patch point marked.
bool run_replaced(DecodedInstruction* insn, uint32_t linear, uint8_t opcode) {
  DecodedInstruction replaced;
  replaced.cs = insn->cs;
  replaced.eip = insn->start;
  emDecodeBytes(&replaced, &opcode, 1);
  if (!replaced.routine) return false;
  emPatchPoint = linear;
  emFixedFrame().kernel.eip = replaced.eip;
  replaced.routine(&replaced);
  return true;
}

// The instruction after a second HLT decoded into insn and run, when it has a routine.
bool run_announced(DecodedInstruction* insn, int* result) {
  DecodedInstruction second;
  second.cs = insn->cs;
  second.eip = insn->eip;
  emFetchInstruction(&second);
  insn->eip = second.eip;
  emFetchInstruction(insn);
  if (!insn->routine) return false;
  insn->mode |= EM_MODE_ANNOUNCED;
  emFixedFrame().kernel.eip = insn->eip;
  *result = insn->routine(insn);
  return true;
}

}  // namespace

int emHLT(DecodedInstruction* insn) {
  const uint32_t end = insn->eip;
  if (!emInV86Task()) {
    const uint32_t linear = insn->cs.base + insn->start;
    const uint8_t replaced = HltLookup(linear);
    if ((replaced == kPushf || replaced == kPopf) && run_replaced(insn, linear, replaced)) return 0;
  }
  if (emPeekByte(insn, 0) == kHlt) {
    int result = 0;
    if (run_announced(insn, &result)) return result;
  }
  emRequireLevel0();
  pmkfSleep();
  emFixedFrame().kernel.eip = end;
  return 0;
}
