/*
 * Switches the guest from one task to another through their TSSs. The switch saves the old task,
 * takes over the new TSS as emTR, reads registers and selectors, updates links and busy bits, and
 * loads LDT and segments last, since their checks need the new level and tables. Old and new TSS
 * may differ in width, so each side uses the layout of its own type. Refusals after the save are
 * raised with the new task's state already in place.
 */
#include "task_switch.h"

#include "decoder/operand_access.h"
#include "descriptors/descriptor_types.h"
#include "descriptors/guest_tables.h"
#include "descriptors/privilege_walk.h"
#include "descriptors/segment_registers.h"
#include "exceptions/recovery.h"
#include "far_transfers.h"
#include "memory/linear_access.h"
#include "memory/port_trapping.h"
#include "memory/segment_load.h"
#include "paging/set_paging.h"
#include "paging/tlb.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "stack_switch.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"

namespace {

constexpr uint8_t kTss16 = 1, kLdt = 2, kBusyTss16 = 3, kTss32 = 9, kBusyTss32 = 11, kBusyBit = 2;
constexpr uint32_t kNT = 0x4000, kCR0TS = 0x8, kLocalBreakpoints = 0x55;
constexpr uint16_t kNoRpl = 0xfffc, kTableIndicator = 4;

// Where a TSS keeps each part of the state.
struct TssLayout {
  uint32_t width;     // of the registers and selectors
  uint32_t eip, eflags, registers, selectors, selector_count, ldt, cr3;
  uint32_t min_limit;  // of a TSS switched to
  uint32_t saved_end;  // the last byte the state saved into the TSS left fills (the last selector's slot)
};
// saved_end follows from the selector slots: 72 + 6 * 4 - 1 = 95 here, and 34 + 4 * 2 - 1 = 41 for
// the 16-bit layout, which has no FS, GS or CR3.
constexpr TssLayout kLayout32 = {4, 32, 36, 40, 72, 6, 96, 28, 103, 95};
constexpr TssLayout kLayout16 = {2, 14, 16, 18, 34, 4, 42, 0, 43, 41};

const TssLayout& layout_of(uint8_t type) { return emTssIs32(type) ? kLayout32 : kLayout16; }

uint32_t read_field(uint32_t base, uint32_t offset, uint32_t width) {
  uint32_t value = 0;
  emLinearAccess(base + offset, width, 0, false, &value);
  return value;
}
void write_field(uint32_t base, uint32_t offset, uint32_t width, uint32_t value) {
  emLinearAccess(base + offset, width, 0, true, &value);
}
uint32_t with_low(uint32_t old, uint32_t value, uint32_t width) {
  return width == 4 ? value : (old & 0xffff0000) | (value & 0xffff);
}
[[noreturn]] void invalid_tss(uint16_t selector) { emRaiseException(EM_INVALID_TSS, selector & kNoRpl); }

void save_state(uint32_t mode) {
  const uint8_t type = emTR.type & 0x0f;
  const TssLayout& l = layout_of(type);
  // Tested before the first write, so a TSS too small for the state is not left partly filled. The
  // error names the task being left, not the target.
  if (emTR.limit < l.saved_end) invalid_tss(emTRSelector);
  EmEntryFrame& frame = emFixedFrame();
  // The task left by IRET is no longer nested.
  const uint32_t flags = mode == EM_TASK_UNLINK ? vflags & ~kNT : vflags;
  write_field(emTR.base, l.eip, l.width, frame.kernel.eip);
  write_field(emTR.base, l.eflags, l.width, flags);
  for (uint32_t i = 0; i < 8; ++i) write_field(emTR.base, l.registers + i * l.width, l.width, *emGeneralRegister(i));
  for (uint32_t r = 0; r < l.selector_count; ++r) write_field(emTR.base, l.selectors + r * l.width, 2, emSegs[r].selector);
}

// Turns the RPL of 2 that level 0 selectors show under the host back into 0: 0x0a is loaded as
// 0x08.
uint16_t as_loaded(uint32_t selector) {
  const uint16_t s = uint16_t(selector);
  return (s & 3) == 2 ? uint16_t(s & ~3u) : s;
}

void load_ldt(uint16_t selector) {
  // The LDT's own descriptor must lie in the GDT. A null selector is allowed and leaves the task
  // without an LDT.
  if (selector & kTableIndicator) invalid_tss(selector);
  if ((selector & kNoRpl) == 0) {
    emLDTR = SegmentCache{};
  } else {
    SegmentCache ldt;
    emReadDescriptor(EM_TABLE_GDT, selector >> 3, EM_INVALID_TSS, selector & kNoRpl, &ldt);
    if ((ldt.attr & EM_ATTR_TYPE) != kLdt || !emPresent(ldt)) invalid_tss(selector);
    emLDTR = ldt;
  }
}

}  // namespace

void emTaskGate(uint16_t selector, uint32_t mode) {
  if ((selector & kTableIndicator) || (selector & kNoRpl) == 0) invalid_tss(selector);
  SegmentCache d;
  emReadSelector(selector, EM_INVALID_TSS, &d);
  const uint8_t type = d.attr & EM_ATTR_TYPE;
  // A return to a task needs a busy TSS, because the nested call left it busy; a call or jump
  // needs an available one, which keeps a task from being entered twice.
  const bool wanted = mode == EM_TASK_UNLINK ? type == kBusyTss16 || type == kBusyTss32 : type == kTss16 || type == kTss32;
  if (!wanted) invalid_tss(selector);
  if (!emPresent(d)) emRaiseException(EM_SEGMENT_NOT_PRESENT, selector & kNoRpl);
  emTaskSwitch(d, mode);
}

void emTaskSwitch(const SegmentCache& descriptor, uint32_t mode) {
  const uint8_t type = descriptor.attr & 0x0f;
  if (kTraceBuild)
    emLog("emTaskSwitch: sel = %x, type =%x, link = %s\n", uint32_t(descriptor.selector), uint32_t(type),
          mode == EM_TASK_DOLINK ? "DOLINK" : mode == EM_TASK_JMP ? "JMP" : "UNLINK");
  const TssLayout& l = layout_of(type);
  if (descriptor.highest < l.min_limit) invalid_tss(descriptor.selector);
  // The old state must be saved while emTR, the registers and the paging are still those of the
  // old task.
  save_state(mode);

  const uint16_t old_tr = emTRSelector;
  const uint32_t base = descriptor.base;
  emTR = tr_image{uint8_t(type | kBusyBit), {}, base, descriptor.highest};
  emTRSelector = descriptor.selector;
  EmEntryFrame& frame = emFixedFrame();
  const uint32_t eip = read_field(base, l.eip, l.width);
  // A 16-bit TSS supplies only the low half of EFLAGS, so the upper flags, VM among them, become
  // 0. Bit 1 is always set in EFLAGS.
  vflags = with_low(0, read_field(base, l.eflags, l.width), l.width) | 0x2;
  for (uint32_t i = 0; i < 8; ++i) {
    uint32_t* reg = emGeneralRegister(i);
    *reg = with_low(*reg, read_field(base, l.registers + i * l.width, l.width), l.width);
  }
  // FS and GS stay 0 when a 16-bit TSS supplies only four selectors.
  uint16_t selectors[EM_SEGMENT_REGISTERS] = {};
  // Selectors and LDT are read before CR3 changes, so the new TSS is read through the old task's
  // page tables.
  for (uint32_t r = 0; r < l.selector_count; ++r) selectors[r] = as_loaded(read_field(base, l.selectors + r * l.width, 2));
  const uint16_t ldt = uint16_t(read_field(base, l.ldt, 2));
  if (emTssIs32(type)) {
    emLoadCR3(read_field(base, l.cr3, 4));
    FlushTLB();
    emLoadTssIOBitmap(true);
  }

  // A linked call stores the old task's selector at offset 0 of the new TSS, sets NT and leaves
  // the old task busy. A jump or a return frees the old task instead, unless TR was null.
  if (mode == EM_TASK_DOLINK) {
    write_field(base, 0, 2, old_tr);
    vflags |= kNT;
  } else if (old_tr & kNoRpl) {
    emSetBusyBit(old_tr, false);
  }
  if (mode != EM_TASK_UNLINK) emSetBusyBit(descriptor.selector, true);

  emCR0 |= kCR0TS;
  // The level must be set before the loads below, as emJumpGate checks CS against emCPL and does
  // not change it.
  emSetCPL(emInV86Task() ? 3 : (selectors[EM_CS] & 3) == 3 ? 3 : 0);
  // All descriptors are emptied but keep their new selectors, so a load refused below leaves no
  // segment of the old task in use.
  for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r) {
    emSegs[r] = SegmentCache{};
    emSegs[r].selector = selectors[r];
    emRemapped[r] = true;
  }
  emLDTR = SegmentCache{};
  // The LDT comes before the segment registers, whose selectors may refer to it.
  load_ldt(ldt);

  const uint32_t size = emTssIs32(type) ? 32 : 16;
  if (emInV86Task()) {
    for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r) emLoadSR(r, selectors[r], EM_INVALID_TSS);
    frame.kernel.eip = eip & 0xffff;
  } else {
    // CS goes first, with invalid TSS as the vector for its refusals; then SS and the data
    // registers, with FS and GS only for a 32-bit TSS.
    emJumpGate(size, selectors[EM_CS], eip, EM_INVALID_TSS);
    static const int kData[] = {EM_SS, EM_DS, EM_ES, EM_FS, EM_GS};
    for (int r : kData)
      if (r == EM_SS || r == EM_DS || r == EM_ES || size == 32) emLoadSR(r, selectors[r], EM_INVALID_TSS);
  }
  // Clears bits 0, 2, 4 and 6 of DR7, the local enables of the four breakpoints; the global
  // enables stay across tasks.
  emDR[7] &= ~kLocalBreakpoints;
}
