/*
 * Answers questions about selectors from the raw descriptor bytes in the guest's tables. LAR, LSL,
 * VERR and VERW pass through checked_type and emCheckSelector, which clear ZF on refusal instead
 * of raising a fault; load_query and verify then judge the descriptor's type. ARPL stands apart,
 * comparing the RPL fields of its two operands without reading a descriptor.
 */
#include "selector_queries.h"

#include "decoder/operand_access.h"
#include "descriptors/descriptor_types.h"
#include "descriptors/guest_tables.h"
#include "startup/em_state.h"
#include "system_guards.h"

namespace {

constexpr uint8_t kConformingCode = 0x1c, kTypeNoAccessed = 0x1e;
// Keeps the access byte (bits 8-15) and the flag nibble (bits 20-23); base and limit bits are
// hidden from the guest.
constexpr uint32_t kLarMask = 0x00f0ff00;

uint16_t selector_operand(DecodedInstruction* insn, int n) {
  uint16_t selector = 0;
  emOperandAccess(insn, &insn->operands[n], 0, 2, false, &selector);
  return selector;
}

void write_destination(DecodedInstruction* insn, uint32_t value) {
  emOperandAccess(insn, &insn->operands[0], 0, insn->operand_size / 8, true, &value);
}

uint32_t high_word(const uint8_t raw[8]) {
  return uint32_t(raw[4]) | uint32_t(raw[5]) << 8 | uint32_t(raw[6]) << 16 | uint32_t(raw[7]) << 24;
}

uint32_t scaled_limit(const uint8_t raw[8]) {
  const uint32_t limit = uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[6] & 0x0f) << 16;
  // A 4 KB granular limit counts pages, so the low 12 bits become ones: 0xfffff gives 0xffffffff.
  return (raw[6] & EM_FLAG_G) ? limit << 12 | 0xfff : limit;
}

// The selector of operand n checked: its descriptor's type, or -1 (ZF 0 set).
int checked_type(DecodedInstruction* insn, int n, uint8_t raw[8]) {
  if (emCheckSelector(selector_operand(insn, n), raw)) return raw[5] & EM_ATTR_TYPE;
  emSetZF(false);
  return -1;
}

int verify(DecodedInstruction* insn, bool write) {
  if (vxl_security <= 1) emCheckPatch(insn);
  uint8_t raw[8];
  const int type = checked_type(insn, 0, raw);
  if (type < 0) return 0;
  const uint8_t kind = uint8_t(type & kTypeNoAccessed);
  // Kinds up to 14 are system types. 0x18 and 0x1c are execute-only code, hence unreadable; 0x12
  // and 0x16 are the writable data kinds.
  emSetZF(write ? (kind == 0x12 || kind == 0x16) : (kind > 14 && kind != 0x18 && kind != kConformingCode));
  return 0;
}

// LAR (the access rights of a LAR-visible type) and LSL (the limit of anything but a gate).
int load_query(DecodedInstruction* insn, bool rights) {
  uint8_t raw[8];
  const int type = checked_type(insn, 1, raw);
  if (type < 0) return 0;
  const DescriptorType& kind = emDescriptorType(uint8_t(type));
  const bool answered = rights ? (kind.uses & EM_DTYPE_LAR) != 0 : kind.dclass != EM_DCLASS_GATE;
  // Without an answer the destination keeps its old value.
  if (answered) write_destination(insn, rights ? high_word(raw) & kLarMask : scaled_limit(raw));
  emSetZF(answered);
  return 0;
}

}  // namespace

bool emCheckSelector(uint16_t selector, uint8_t raw[8]) {
  emRequireProtectedMode();
  if ((selector & 0xfffc) == 0) return false;
  if (!emReadTableEntry((selector & 4) ? EM_TABLE_LDT : EM_TABLE_GDT, selector >> 3, raw)) return false;
  const uint8_t attr = raw[5];
  if (emDescriptorType(attr).dclass == EM_DCLASS_INVALID) return false;
  // Conforming code is visible from every level, so the DPL comparison is skipped.
  if ((attr & kConformingCode) == kConformingCode) return true;
  const uint32_t dpl = (attr >> 5) & 3;
  // Both CPL and RPL must pass: selector 0x59 with DPL 0 fails even at level 0, because its RPL is
  // 1.
  return dpl >= emCPL && dpl >= (selector & 3u);
}

int emARPL(DecodedInstruction* insn) {
  emRequireProtectedMode();
  uint16_t destination = 0, source = 0;
  emOperandAccess(insn, &insn->operands[0], 0, 2, false, &destination);
  emOperandAccess(insn, &insn->operands[1], 0, 2, false, &source);
  // Destination 0x10 and source 0x23 give 0x13 and ZF 1. Otherwise the destination is not written
  // at all.
  if ((destination & 3) < (source & 3)) {
    destination = uint16_t((destination & ~3u) | (source & 3u));
    emOperandAccess(insn, &insn->operands[0], 0, 2, true, &destination);
    emSetZF(true);
  } else {
    emSetZF(false);
  }
  return 0;
}

int emLAR(DecodedInstruction* insn) { return load_query(insn, true); }
int emLSL(DecodedInstruction* insn) { return load_query(insn, false); }
int emVERR(DecodedInstruction* insn) { return verify(insn, false); }
int emVERW(DecodedInstruction* insn) { return verify(insn, true); }
