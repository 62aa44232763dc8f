/*
 * Carries out the guest's privileged register instructions on the emulator's own copies of the
 * registers. Apart from SMSW, each handler first calls emRequireLevel0, before anything is read or
 * changed. Writes to CR0 and CR3 also have effects on paging and protected mode; the other moves
 * are plain 32-bit copies.
 */
#include "control_registers.h"

#include "decoder/operand_access.h"
#include "exceptions/recovery.h"
#include "ldt_load.h"
#include "paging/set_paging.h"
#include "paging/tlb.h"
#include "runtime/emlog.h"
#include "services/coprocessor_check.h"
#include "startup/em_state.h"
#include "system_guards.h"
#include "trace/trace_mask.h"

namespace {

constexpr uint32_t kTS = 0x8, kInvalidOpcode = 6;

void copy_register(DecodedInstruction* insn) {
  uint32_t value = 0;
  emOperandAccess(insn, &insn->operands[1], 0, 4, false, &value);
  emOperandAccess(insn, &insn->operands[0], 0, 4, true, &value);
}

void write_cr0(uint32_t value) {
  // The old value is kept to find which bits changed, and emCR0 is already new when the two calls
  // run. Rewriting the same PG or PE value triggers neither.
  const uint32_t old = emCR0;
  emCR0 = value;
  if ((old ^ value) & EM_CR0_PG) SetPaging((value & EM_CR0_PG) != 0);
  if ((old & EM_CR0_PE) && !(value & EM_CR0_PE)) emLeavePM();
}

}  // namespace

int emMOVCR(DecodedInstruction* insn) {
  emRequireLevel0();
  const Operand& destination = insn->operands[0];
  if (destination.size != EM_REG_CONTROL) {
    copy_register(insn);
    return 0;
  }
  const uint32_t value = *emGeneralRegister(insn->operands[1].reg);
  if (destination.reg == 0) {
    write_cr0(value);
    return 0;
  }
  if (destination.reg == 3) {
    emLoadCR3(value);
    // With paging off nothing is flushed; the new CR3 is only loaded.
    if (emCR0 & EM_CR0_PG) FlushTLB();
    return 0;
  }
  *emControlRegister(destination.reg) = value;
  return 0;
}

int emMOVDR(DecodedInstruction* insn) {
  emRequireLevel0();
  copy_register(insn);
  return 0;
}

int emCLTS(DecodedInstruction*) {
  emRequireLevel0();
  emCR0 &= ~kTS;
  return 0;
}

int emLMSW(DecodedInstruction* insn) {
  emRequireLevel0();
  if (VmcpdInitCheck(insn) == 0) return 0;
  uint16_t word = 0;
  emOperandAccess(insn, &insn->operands[0], 0, 2, false, &word);
  // The old PE is ORed back in, so this can set PE but not clear it: 0x11 loaded with 0x10 stays
  // 0x11.
  emCR0 = (emCR0 & 0xffff0000u) | word | (emCR0 & EM_CR0_PE);
  return 0;
}

int emSMSW(DecodedInstruction* insn) {
  emCheckPatch(insn);
  emStoreSystemWord(insn, uint16_t(emCR0));
  return 0;
}

int emINVLPG(DecodedInstruction* insn) {
  emRequireLevel0();
  const Operand& o = insn->operands[0];
  // INVLPG needs an address, so a register operand is an invalid opcode.
  if (o.kind != EM_OPERAND_MEMORY) emRaiseException(kInvalidOpcode, 0);
  const uint32_t address = emOperandLinear(insn, &o);
  if (emTraced(EM_TRACE_VERBOSE)) emLog("emINVLPG: vaddr = 0x%x\n", address);
  FlushMapping(address, 1);
  return 0;
}

int emLOADALL(DecodedInstruction*) {
  emRequireLevel0();
  return 0;
}
