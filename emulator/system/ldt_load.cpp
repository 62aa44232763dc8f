/*
 * Emulates LLDT and undoes its effect on the host when the guest leaves protected mode. emLLDT
 * checks mode and level, reads the selector and hands a null one to load_null, another to load,
 * which finishes its descriptor checks before it touches emLDTR. A successful load then fills the
 * reserved entries if the LDT's base is new, renews the alias and may make the guest's LDT the
 * host's. emLldt carries what is remembered between loads; emLeavePM clears its flag so that the
 * next load fills the entries again.
 */
#include "ldt_load.h"

#include "decoder/operand_access.h"
#include "descriptors/descriptor_tables.h"
#include "descriptors/guest_tables.h"
#include "descriptors/segment_registers.h"
#include "exceptions/recovery.h"
#include "host/host_layer.h"
#include "memory/linear_access.h"
#include "memory/port_trapping.h"
#include "runtime/emlog.h"
#include "startup/em_state.h"
#include "system_guards.h"
#include "trace/trace_mask.h"

LldtState emLldt;

namespace {

LldtState& state = emLldt;

constexpr uint32_t kGeneralProtection = 13, kNotPresent = 11;
constexpr uint8_t kLdtType = 2;
constexpr uint32_t kAliasEntry = 14;  // the host LDT alias, selector 0x75
// Present, DPL 1, writable data, accessed; base 0, limit 0xffff.
constexpr uint8_t kReservedTemplate[8] = {0xff, 0xff, 0, 0, 0, 0xb3, 0, 0};

// Guest LDT entry index written, when it lies within the LDT's limit.
void put_guest_entry(uint32_t index, const uint8_t raw[8]) {
  // The entry's last byte must lie within the limit: with highest 0x3f entry 7 ends at 0x3f and is
  // written, while entry 8 ends at 0x47 and is silently dropped.
  if (index * 8 + 7 > emLDTR.highest) return;
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = raw[i];
  emLinearAccess(emLDTR.base + index * 8, 8, 0, true, bytes);
}

void set_up_reserved() {
  emLog("emLLDT: Initializing EMU_RSVD descriptors\n");
  // The template goes everywhere first, so a slot whose host entry does not unpack below still
  // holds a valid descriptor.
  for (uint32_t i = 0; i < EM_RSVD_ENTRIES; ++i) put_guest_entry(i, kReservedTemplate);
  if (vxl_security > 0) {
    for (uint32_t i = 0; i < EM_RSVD_ENTRIES; ++i) {
      if (!state.host_entries_read) {
        emLog("emLLDT: Reading Unix LDT dscr %x\n", i * 8 + 4);
        emGetLdtEntry(state.host_entries[i], i);
      }
      SegmentCache unpacked;
      if (!emUnpackDescriptor(state.host_entries[i], uint16_t(i * 8 + 4), &unpacked)) continue;
      emLog("emLLDT: Stashing Unix LDT dscr %x\n", i * 8 + 4);
      put_guest_entry(i, state.host_entries[i]);
    }
    // Set after the loop, because the flag covers the whole array: setting it inside would leave
    // entries 1-17 unread.
    state.host_entries_read = true;
  }
  state.reserved_set_up = true;
  state.reserved_base = emLDTR.base;
}

// The host's LDT alias given the guest LDT's base and limit, as guest entry 14.
void put_alias() {
  uint8_t raw[8];
  emGetLdtEntry(raw, kAliasEntry);
  uint32_t limit = emLDTR.highest;
  uint8_t granular = 0;
  if (limit > 0xfffff) {
    limit >>= 12;
    granular = EM_FLAG_G;
  }
  const uint32_t base = emLDTR.base;
  raw[0] = uint8_t(limit);
  raw[1] = uint8_t(limit >> 8);
  raw[2] = uint8_t(base);
  raw[3] = uint8_t(base >> 8);
  raw[4] = uint8_t(base >> 16);
  // Byte 5 and bits 4-6 of byte 6 stay as the host has them; the granularity bit and limit bits
  // 16-19 are replaced. A limit of 0x1fffff is stored as 0x1ff with G set.
  raw[6] = uint8_t((raw[6] & 0x70) | granular | ((limit >> 16) & 0x0f));
  raw[7] = uint8_t(base >> 24);
  put_guest_entry(kAliasEntry, raw);
}

void load(uint16_t selector) {
  const uint32_t error = selector & 0xfffc;
  SegmentCache ldt;
  emReadDescriptor(EM_TABLE_GDT, selector >> 3, kGeneralProtection, error, &ldt);
  if ((ldt.attr & EM_ATTR_TYPE) != kLdtType) emRaiseException(kGeneralProtection, error);
  if (!emPresent(ldt)) emRaiseException(kNotPresent, error);
  // The checks above raise before this point, so a refused LLDT leaves the old LDTR in place.
  emLDTR = ldt;
  if (ldt.base != state.last_base || ldt.highest != state.last_limit)
    emLog("emLLDT: changing the LDT or its size: Base = %x, lim = %x\n", ldt.base, ldt.highest);
  else if (emTraced(EM_TRACE_VERBOSE))
    emLog("emLLDT: ReSetting LDT Base = %x, lim = %x\n", ldt.base, ldt.highest);
  state.last_base = ldt.base;
  state.last_limit = ldt.highest;
  if (!state.reserved_set_up || state.reserved_base != ldt.base) set_up_reserved();
  else if (emTraced(EM_TRACE_VERBOSE)) emLog("emLLDT: NOT Initializing EMU_RSVD descriptors\n");
  // Must follow set_up_reserved, which overwrites entry 14 as well. It runs even when the base is
  // unchanged, since the limit may differ.
  if (vxl_security > 0) put_alias();
  if (vxl_security == 2) SetUnixLDTDescriptor(ldt.base, ldt.highest);
}

void load_null(const DecodedInstruction* insn) {
  emLDTR = SegmentCache{};
  if (emTraced(EM_TRACE_VERBOSE)) emLog("emLLDT: Setting new LDTR to 0\n");
  if (insn->count == 7 && insn->bytes[2] == 0x93) {
    if (emTraced(EM_TRACE_VERBOSE)) emLog("emLLDT: Win31: Skipping Zero load of LDT\n");
    return;
  }
  if (insn->count == 4 && insn->bytes[2] == 0x53) {
    if (emTraced(EM_TRACE_VERBOSE)) emLog("emLLDT: Win95: Skipping Zero load of LDT\n");
    return;
  }
  emLog("emLLDT: doing SetUnixLDTDescriptor for 0\n");
  if (emTraced(EM_TRACE_VERBOSE)) {
    emLog("emLLDT: Inslen = %x, ", insn->count);
    for (uint32_t i = 0; i < insn->count; ++i) emLog("ins[%d]=%2x, ", int(i), insn->bytes[i]);
    emLog("\n");
  }
  SetUnixLDTDescriptor(0, 0);
}

}  // namespace

int emLLDT(DecodedInstruction* insn) {
  emRequireProtectedMode();
  emRequireLevel0();
  uint16_t selector = 0;
  emOperandAccess(insn, &insn->operands[0], 0, 2, false, &selector);
  if (selector & 4) emRaiseException(kGeneralProtection, selector & 0xfffc);
  // Selectors 0 to 3 differ in RPL alone and count as null.
  if (selector & 0xfffc) load(selector);
  else load_null(insn);
  EmNewLDTLoaded();
  return 0;
}

void emLeavePM() {
  if (emPortTrapping.bitmap_set) emUnLoadTssIOBitmap();
  SetUnixLDTDescriptor(0xffffffffu, 0);
  // host_entries_read stays set, so the next LLDT refills the guest's entries from the copy
  // already taken.
  state.reserved_set_up = false;
}
