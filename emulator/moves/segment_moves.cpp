/*
 * Moves selectors between the segment registers and the guest's general registers, memory or
 * stack. Each routine checks its operands, reads what it needs and hands the selector to emLoadSR;
 * the general register or ESP is written after that, so a load that raises leaves it unchanged.
 * This order rests on emRaiseException not coming back to its caller.
 */
#include "segment_moves.h"

#include "decoder/operand_access.h"
#include "descriptors/segment_registers.h"
#include "exceptions/recovery.h"
#include "memory/segment_load.h"
#include "memory/stack.h"
#include "operand_size.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"

namespace {

constexpr uint32_t kInvalidOpcode = 6, kGeneralProtection = 13;
constexpr uint16_t kRplBit1 = 0x2;

// The segment register an operand names; anything else is refused.
int segment_of(const Operand& o) {
  if (o.kind != EM_OPERAND_REGISTER || o.size != EM_REG_SEGMENT || o.reg >= EM_SEGMENT_REGISTERS)
    emRaiseException(kInvalidOpcode, 0);
  return o.reg;
}

// Offset (operand size) and selector from memory, the selector loaded, then
// the offset written to the register operand.
int load_pointer(DecodedInstruction* insn, int segreg) {
  const Operand& pointer = insn->operands[1];
  if (pointer.kind != EM_OPERAND_MEMORY) emRaiseException(kInvalidOpcode, 0);
  const uint32_t width = insn->operand_size == 32 ? 4 : 2;
  uint32_t offset = 0;
  uint16_t selector = 0;
  emOperandAccess(insn, &pointer, 0, width, false, &offset);
  // The selector lies right behind the offset, at +4 with a 32-bit operand and at +2 with a 16-bit
  // one. Both reads come before the load, so a pointer that crosses the limit changes no register.
  emOperandAccess(insn, &pointer, width, 2, false, &selector);
  emLoadSR(segreg, selector, kGeneralProtection);
  if (emOperandAccess(insn, &insn->operands[0], 0, width, true, &offset) != 0) emRaiseException(kInvalidOpcode, 0);
  return 0;
}

}  // namespace

int emMovFromSreg(DecodedInstruction* insn) {
  uint16_t selector = emSegs[segment_of(insn->operands[1])].selector;
  // At level 0 selector 0x10 reads as 0x12, while 0x3b has the bit already; a real-mode value such
  // as 0x4000 stays as it is.
  if (emInProtectedMode()) selector |= kRplBit1;
  if (emOperandBytes(insn->operands[0]) != 2) emRaiseException(kInvalidOpcode, 0);
  emOperandAccess(insn, &insn->operands[0], 0, 2, true, &selector);
  return 0;
}

int emMovToSreg(DecodedInstruction* insn) {
  const int segreg = segment_of(insn->operands[0]);
  if (segreg == EM_CS || emOperandBytes(insn->operands[1]) != 2) emRaiseException(kInvalidOpcode, 0);
  uint16_t selector = 0;
  emOperandAccess(insn, &insn->operands[1], 0, 2, false, &selector);
  emLoadSR(segreg, selector, kGeneralProtection);
  return 0;
}

int emPushSreg(DecodedInstruction* insn) {
  const int segreg = segment_of(insn->operands[0]);
  // The push works on a copy of ESP, so a stack fault leaves the frame's ESP at its old value.
  uint32_t esp = emFixedFrame().kernel.esp;
  emPushOn(&esp, insn->operand_size, emSegs[segreg].selector);
  emFixedFrame().kernel.esp = esp;
  return 0;
}

int emPopSreg(DecodedInstruction* insn) {
  const int segreg = segment_of(insn->operands[0]);
  if (segreg == EM_CS) emRaiseException(kInvalidOpcode, 0);
  uint32_t esp = emFixedFrame().kernel.esp;
  // A 32-bit pop takes four bytes but the low word is the selector: 0x88880040 gives 0x40. For POP
  // SS the read still goes through the old SS.
  const uint16_t selector = uint16_t(emPopOn(&esp, insn->operand_size));
  emLoadSR(segreg, selector, kGeneralProtection);
  emFixedFrame().kernel.esp = esp;
  return 0;
}

int emLES(DecodedInstruction* insn) { return load_pointer(insn, EM_ES); }
int emLSS(DecodedInstruction* insn) { return load_pointer(insn, EM_SS); }
int emLDS(DecodedInstruction* insn) { return load_pointer(insn, EM_DS); }
int emLFS(DecodedInstruction* insn) { return load_pointer(insn, EM_FS); }
int emLGS(DecodedInstruction* insn) { return load_pointer(insn, EM_GS); }
