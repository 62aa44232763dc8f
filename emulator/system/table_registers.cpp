/*
 * Loads and stores the guest's virtual GDTR, IDTR, LDTR selector and task register. The loads
 * demand level 0 and the stores do not, but the stores pass through emCheckPatch. Table images
 * travel as six bytes, limit first, through read_pseudo and store_pseudo. LTR alone validates a
 * descriptor, and it changes the GDT and TR after its checks have passed.
 */
#include "table_registers.h"

#include "decoder/operand_access.h"
#include "descriptors/descriptor_tables.h"
#include "descriptors/guest_tables.h"
#include "descriptors/segment_registers.h"
#include "exceptions/recovery.h"
#include "memory/port_trapping.h"
#include "runtime/emlog.h"
#include "startup/em_state.h"
#include "system_guards.h"

namespace {

constexpr uint32_t kGeneralProtection = 13, kNotPresent = 11;
constexpr uint8_t kTss16 = 1, kTss32 = 9, kBusyBit = 2;

// The 6-byte pseudo-descriptor of the memory operand.
table_image read_pseudo(DecodedInstruction* insn) {
  uint8_t bytes[6];
  emOperandAccess(insn, &insn->operands[0], 0, sizeof bytes, false, bytes);
  table_image t;
  t.limit = uint16_t(bytes[0] | bytes[1] << 8);
  t.base = uint32_t(bytes[2]) | uint32_t(bytes[3]) << 8 | uint32_t(bytes[4]) << 16 | uint32_t(bytes[5]) << 24;
  // The sixth byte is read but ignored with 16-bit operands: 0xab020000 becomes 0x020000.
  if (insn->operand_size == 16) t.base &= 0xffffff;
  return t;
}

void store_pseudo(DecodedInstruction* insn, const table_image& t) {
  emCheckPatch(insn);
  uint8_t bytes[6] = {uint8_t(t.limit), uint8_t(t.limit >> 8), uint8_t(t.base), uint8_t(t.base >> 8),
                            uint8_t(t.base >> 16), uint8_t(t.base >> 24)};
  emOperandAccess(insn, &insn->operands[0], 0, sizeof bytes, true, bytes);
}

void store_selector(DecodedInstruction* insn, uint16_t selector) {
  emCheckPatch(insn);
  emRequireProtectedMode();
  emStoreSystemWord(insn, selector);
}

}  // namespace

int emLGDT(DecodedInstruction* insn) {
  emRequireLevel0();
  emGDTR = read_pseudo(insn);
  emLog("emLGDT: GDTR %x, Limit %x.\n", emGDTR.base, emGDTR.limit);
  // Limit 0x7ff gives 0x800 / 8 = 256 descriptors.
  PutGdtDescriptors(0, (uint32_t(emGDTR.limit) + 1) / 8);
  return 0;
}

int emLIDT(DecodedInstruction* insn) {
  emRequireLevel0();
  emIDTR = read_pseudo(insn);
  return 0;
}

int emSGDT(DecodedInstruction* insn) {
  store_pseudo(insn, emGDTR);
  return 0;
}

int emSIDT(DecodedInstruction* insn) {
  store_pseudo(insn, emIDTR);
  return 0;
}

int emSLDT(DecodedInstruction* insn) {
  store_selector(insn, emLDTR.selector);
  return 0;
}

int emSTR(DecodedInstruction* insn) {
  store_selector(insn, emTRSelector);
  return 0;
}

int emLTR(DecodedInstruction* insn) {
  emRequireProtectedMode();
  emRequireLevel0();
  uint16_t selector = 0;
  emOperandAccess(insn, &insn->operands[0], 0, 2, false, &selector);
  const uint32_t error = selector & 0xfffc;
  if ((selector & 4) || error == 0) emRaiseException(kGeneralProtection, error);
  SegmentCache tss;
  emReadDescriptor(EM_TABLE_GDT, selector >> 3, kGeneralProtection, error, &tss);
  const uint8_t type = tss.attr & EM_ATTR_TYPE;
  // A busy TSS has type 3 or 11 and is refused here, so a task cannot be loaded twice.
  if (type != kTss16 && type != kTss32) emRaiseException(kGeneralProtection, error);
  if (!emPresent(tss)) emRaiseException(kNotPresent, error);
  emSetBusyBit(selector, true);
  // The cached type carries the busy bit that was just set in the GDT: 9 becomes 11, 1 becomes 3.
  emTR = tr_image{uint8_t(type | kBusyBit), {}, tss.base, tss.highest};
  emTRSelector = selector;
  if (type == kTss32) emLoadTssIOBitmap(true);
  return 0;
}
