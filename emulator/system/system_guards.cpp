/*
 * Shared checks and small helpers for the system instructions. The two emRequire guards raise an
 * exception that ends the instruction, so callers place them before changing state, while
 * emCheckPatch merely logs.
 */
#include "system_guards.h"

#include "decoder/operand_access.h"
#include "exceptions/recovery.h"
#include "runtime/emlog.h"
#include "startup/em_state.h"
#include "trace/disasm.h"

namespace {

constexpr uint32_t kInvalidOpcode = 6, kGeneralProtection = 13;
constexpr uint32_t kZF = 0x40;

bool trap_encoding(const DecodedInstruction* insn) {
  return insn->count >= 2 && (insn->bytes[0] == 0xf0 || insn->bytes[0] == 0x0f) && insn->bytes[1] >= 0x50 &&
         insn->bytes[1] <= 0x53;
}

}  // namespace

void emRequireProtectedMode() {
  if (!emInProtectedMode()) emRaiseException(kInvalidOpcode, 0);
}

void emRequireLevel0() {
  if (emCPL != 0) emRaiseException(kGeneralProtection, 0);
}

void emCheckPatch(const DecodedInstruction* insn) {
  if ((insn->mode & EM_MODE_ANNOUNCED) || trap_encoding(insn)) return;
  char line[160];
  emDisasmLine(insn, EM_NO_TRAP, line, sizeof line);
  emLog("ERROR: MISSING PATCH: %s\n", line);
}

void emStoreSystemWord(DecodedInstruction* insn, uint16_t value) {
  const Operand& o = insn->operands[0];
  // Register operands of 32 bits bypass emOperandAccess, whose two-byte write here would leave the
  // upper half of the register unchanged.
  if (o.kind == EM_OPERAND_REGISTER && insn->operand_size == 32) {
    *emGeneralRegister(o.reg) = value;
    return;
  }
  emOperandAccess(insn, &o, 0, 2, true, &value);
}

void emSetZF(bool set) { vflags = set ? vflags | kZF : vflags & ~kZF; }
