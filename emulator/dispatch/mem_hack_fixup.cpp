/*
 * Recognises a page fault on a load that follows SIDT [EAX] and puts the virtual IDT base in EBX.
 * The address and operand tests come first, and only then is the earlier instruction decoded under
 * a probe. EIP is left alone, so the load runs again with the new EBX.
 */
#include "mem_hack_fixup.h"

#include "decoder/decoder.h"
#include "decoder/mnemonics.h"
#include "exceptions/recovery.h"
#include "runtime/emlog.h"
#include "startup/em_state.h"

namespace {

constexpr uint32_t kLowest = 0x3fffff, kBack = 7, kPageMask = 0xfff;
constexpr uint8_t kEax = 0;

struct Probe {
  DecodedInstruction before;
};

bool loads_memory(const DecodedInstruction* insn) {
  return insn->operands[1].kind == EM_OPERAND_MEMORY && insn->operands[0].kind == EM_OPERAND_REGISTER;
}

bool is_sidt_through_eax(const DecodedInstruction& d) {
  const Operand& o = d.operands[0];
  return d.mnemonic == emMnemonics[MN_SIDT] && o.kind == EM_OPERAND_MEMORY && emOperandBase(o) == kEax &&
         emOperandIndex(o) == EM_NO_REGISTER;
}

}  // namespace

int emMemHackFixup(EmEntryFrame* frame, const DecodedInstruction* insn) {
  const uint32_t linear = insn->cs.base + insn->start;
  // With a page offset below 7 the earlier instruction would start in the previous page, and an
  // EIP below 7 would wrap in the subtraction.
  if (frame->kernel.cr2 <= kLowest || (linear & kPageMask) < kBack || insn->start < kBack) return 0;
  if (!loads_memory(insn)) return 0;
  Probe probe;
  probe.before.cs = insn->cs;
  probe.before.eip = insn->start - kBack;
  if (!emProbe([](void* p) { emFetchInstruction(&static_cast<Probe*>(p)->before); }, &probe)) return 0;
  if (!is_sidt_through_eax(probe.before)) return 0;
  emLog("\n  *** emMemHackFixup: Found VFP6 SIDT: doing work around\n\n");
  frame->ebx = emIDTR.base;
  return 1;
}
