/*
 * Carries out MOV, AND and OR on decoded operands: the destination's width is settled first, then
 * the source is fetched in that width and the result written back. AND and OR share one routine
 * and differ in the flag function they pass to it.
 */
#include "data_moves.h"

#include "decoder/operand_access.h"
#include "exceptions/recovery.h"
#include "host/alu_flags.h"
#include "operand_size.h"
#include "startup/em_state.h"

namespace {

constexpr uint32_t kInvalidOpcode = 6;

// The destination's width; an operand the routines cannot take is refused.
uint32_t destination_bytes(const DecodedInstruction* insn) {
  const uint32_t bytes = emOperandBytes(insn->operands[0]);
  if (bytes == 0) emRaiseException(kInvalidOpcode, 0);
  return bytes;
}

// The source: a register read through operand access, an immediate
// (already sign-extended where the encoding says so) cut to bytes.
uint32_t source_value(DecodedInstruction* insn, uint32_t bytes) {
  const Operand& src = insn->operands[1];
  // Four bytes are handled apart because shifting a 32-bit one by 32 is undefined; for two bytes
  // the mask is 0xffff.
  if (src.kind == EM_OPERAND_IMMEDIATE) return bytes == 4 ? src.value : src.value & ((1u << (bytes * 8)) - 1);
  // Starting from zero keeps the upper bytes clear when a narrower source is read.
  uint32_t value = 0;
  if (emOperandAccess(insn, &src, 0, bytes, false, &value) != 0) emRaiseException(kInvalidOpcode, 0);
  return value;
}

using FlagOp = uint32_t (*)(uint32_t, uint32_t, int);

int logic(DecodedInstruction* insn, FlagOp op) {
  const uint32_t bytes = destination_bytes(insn);
  const uint32_t source = source_value(insn, bytes);
  uint32_t destination = 0;
  emOperandAccess(insn, &insn->operands[0], 0, bytes, false, &destination);
  uint32_t result = op(destination, source, int(bytes));
  // The flags are held back until after the write, so if that raises an exception the instruction
  // can run again with the old ones.
  const uint32_t flags = emNewFlags;
  emOperandAccess(insn, &insn->operands[0], 0, bytes, true, &result);
  vflags = flags;
  return 0;
}

}  // namespace

int emMOV(DecodedInstruction* insn) {
  const uint32_t bytes = destination_bytes(insn);
  uint32_t value = source_value(insn, bytes);
  emOperandAccess(insn, &insn->operands[0], 0, bytes, true, &value);
  return 0;
}

int emAND(DecodedInstruction* insn) { return logic(insn, emFlagsAnd); }
int emOR(DecodedInstruction* insn) { return logic(insn, emFlagsOr); }
