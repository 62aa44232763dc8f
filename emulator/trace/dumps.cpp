/*
 * Formats guest state as log lines: registers, flags, descriptors, whole descriptor tables, memory
 * and stack. Descriptors have two printers: table_row works on the eight raw bytes for the table
 * dump, and emDumpDescriptorLine works on an unpacked cache for single lines. The reads of guest
 * tables and memory run inside emProbeCall, so what was logged before a fault stays in the log and
 * the code after the probe still runs.
 */
#include "dumps.h"

#include "descriptors/descriptor_types.h"
#include "descriptors/segment_registers.h"
#include "exceptions/recovery.h"
#include "memory/linear_access.h"
#include "memory/segment_access.h"
#include "runtime/emlog.h"
#include "startup/em_state.h"

namespace {

// The exception vectors handed to the checked access: stack reads name 12, other memory reads 13.
constexpr uint32_t kStackFault = 12, kGeneralProtection = 13;
// Type values with the segment bit (16) and the expand-down bit (4) set; the low two bits are
// writable and accessed, which gives 20 to 23.
constexpr uint8_t kExpandDownFirst = 20, kExpandDownLast = 23;

// A flag's name in capitals when set, else in lower case.
struct FlagName {
  uint32_t bit;
  const char* set;
  const char* clear;
};
const char* flag(uint32_t flags, const FlagName& f) { return (flags & f.bit) ? f.set : f.clear; }

// Real-mode caches carry the AVL mark (trace build).
const char* table_name(const SegmentCache& c) {
  // Tested first, because bit 2 of a real-mode selector is part of a paragraph number and says
  // nothing about a table.
  if (c.flags & EM_FLAG_AVL) return "RME";
  return (c.selector & 4) ? "LDT" : "GDT";
}

bool expand_down(const SegmentCache& c) {
  const uint8_t t = c.attr & EM_ATTR_TYPE;
  return t >= kExpandDownFirst && t <= kExpandDownLast;
}

// In an expand-down segment the valid offsets lie above the limit, so the limit is one below the
// lowest valid offset: lowest 1000 shows as fff.
uint32_t shown_limit(const SegmentCache& c) { return expand_down(c) ? c.lowest - 1 : c.highest; }

int bit(uint8_t value, uint8_t mask) { return (value & mask) ? 1 : 0; }
char yes(bool b) { return b ? 'Y' : 'N'; }

// The raw descriptor's 20-bit limit field, scaled by G.
uint32_t raw_limit(const uint8_t raw[8]) {
  uint32_t limit = uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[6] & 0x0f) << 16;
  // With G set the limit counts 4 KB pages and the low 12 bits are ones: a field of fffff becomes
  // ffffffff, and a field of 0 becomes fff.
  return (raw[6] & EM_FLAG_G) ? limit << 12 | 0xfff : limit;
}
uint32_t raw_base(const uint8_t raw[8]) {
  // The base is split in the descriptor: bytes 2 to 4 hold its low 24 bits and byte 7 the top
  // eight.
  return uint32_t(raw[2]) | uint32_t(raw[3]) << 8 | uint32_t(raw[4]) << 16 | uint32_t(raw[7]) << 24;
}

const char* table_name(DescriptorTable table) {
  return table == EM_TABLE_GDT ? "GDT" : table == EM_TABLE_IDT ? "IDT" : "LDT";
}

void dashes(uint32_t n) {
  char rule[80];
  // Longer rules are cut to 79 characters, leaving room for the terminator.
  if (n >= sizeof rule) n = sizeof rule - 1;
  for (uint32_t i = 0; i < n; ++i) rule[i] = '-';
  rule[n] = 0;
  emLog("%s\n", rule);
}

void header(const char* text) {
  emLog("%s\n", text);
  uint32_t n = 0;
  while (text[n]) ++n;
  dashes(n);
}

// One row of the table dump; the class it belongs to.
uint8_t table_row(DescriptorTable table, uint32_t index, const uint8_t raw[8], uint8_t last_class) {
  const uint8_t attr = raw[5];
  const DescriptorType& type = emDescriptorType(attr);
  const uint8_t dpl = (attr >> 5) & 3, avl = bit(raw[6], EM_FLAG_AVL);
  const char present = yes(attr & EM_ATTR_PRESENT), granular = yes(raw[6] & EM_FLAG_G);
  const char* own = table == EM_TABLE_LDT ? "LDT" : "GDT";
  // The selector that would load this entry, with its DPL as the requested level: LDT slot 2 with
  // DPL 3 gives 10 + 4 + 3 = 17 hex. Gate rows do not print it.
  const uint16_t selector = uint16_t(index << 3 | (table == EM_TABLE_LDT ? 4 : 0) | dpl);
  // The header comes again at each change of class, so a table that mixes classes shows several.
  if (type.dclass != last_class) {
    if (type.dclass == EM_DCLASS_SEGMENT) header("Slot Type     TBL DPL P A AVL D G BASE     LIMIT    Sel ");
    else if (type.dclass == EM_DCLASS_SYSTEM) header("Slot Type     TBL DPL P   AVL   G BASE     LIMIT    Sel ");
    else header("Slot Type     TBL DPL P  SEL:OFFSET   Cnt ");
  }
  if (type.dclass == EM_DCLASS_GATE) {
    const uint16_t target = uint16_t(raw[2] | raw[3] << 8);
    // A gate's offset is split too: bytes 0 and 1 are the low half, bytes 6 and 7 the high half.
    const uint32_t offset = uint32_t(raw[0] | raw[1] << 8) | uint32_t(raw[6]) << 16 | uint32_t(raw[7]) << 24;
    const char* target_table = (target & 4) ? "LDT" : "GDT";
    // Marks a gate whose target selector lies in the other table. The IDT counts as GDT here, so
    // an interrupt gate into the LDT gets the '!'.
    const bool other = (target & 4) != (table == EM_TABLE_LDT ? 4 : 0);
    emLog("%4u%c%s %s %1u  %c %4x:%8x %4u\n", index, other ? '!' : ' ', type.name, target_table, dpl, present,
          target, offset, raw[4] & 0x1f);
  } else if (type.dclass == EM_DCLASS_SYSTEM) {
    // System descriptors leave the TBL, A and D columns blank; the spacing must match the header
    // above.
    emLog("%4u%c%s      %1u  %c    %1u    %c %8x %8x %4x\n", index, ' ', type.name, dpl, present, avl, granular,
          raw_base(raw), raw_limit(raw), selector);
  } else {
    emLog("%4u%c%s %s %1u   %c %c %1u   %c %c %8x %8x %4x\n", index, ' ', type.name, own, dpl, present,
          yes(attr & 1), avl, yes(raw[6] & EM_FLAG_DB), granular, raw_base(raw), raw_limit(raw), selector);
  }
  return type.dclass;
}

}  // namespace

void emDumpEflags(uint32_t f) {
  static const FlagName kVM{0x20000, "VM", "vm"}, kRF{0x10000, "RF", "rf"}, kNT{0x4000, "NT", "nt"},
      kOF{0x800, "OF", "of"}, kDF{0x400, "DF", "df"}, kIF{0x200, "IF", "if"}, kTF{0x100, "TF", "tf"},
      kSF{0x80, "SF", "sf"}, kZF{0x40, "ZF", "zf"}, kAF{0x10, "AF", "af"}, kPF{0x4, "PF", "pf"},
      kCF{0x1, "CF", "cf"};
  // The fixed digits stand for the reserved bits 15, 5, 3 and 1. For 3202 the line shows IOPL=3
  // and IF in capitals, with the other flags in lower case.
  emLog("  EFLAGS=%08x %s %s 0 %s IOPL=%i %s %s %s %s %s %s 0 %s 0 %s 1 %s\n", f, flag(f, kVM), flag(f, kRF),
        flag(f, kNT), int((f >> 12) & 3), flag(f, kOF), flag(f, kDF), flag(f, kIF), flag(f, kTF), flag(f, kSF),
        flag(f, kZF), flag(f, kAF), flag(f, kPF), flag(f, kCF));
}

// Selectors come from emSegs and flags from vflags, the guest's view as the emulator keeps it,
// while the general registers and ESP come from the fixed frame. emDumpFrame prints the words of a
// frame instead.
void emDumpCpuState(uint32_t eip) {
  const EmEntryFrame& r = emFixedFrame();
  emLog("  EAX=%08x ECX=%08x EDX=%08x EBX=%08x\n  ESP=%08x EBP=%08x ESI=%08x EDI=%08x\n", r.eax, r.ecx, r.edx,
        r.ebx, r.kernel.esp, r.ebp, r.esi, r.edi);
  emLog("  ES=%04x DS=%04x FS=%04x GS=%04x\n  emCPL=%04x emCR0=%08X emCR2=%08X emCR3=%08X\n"
        "  CS:EIP=%04x:%08X SS:ESP=%04x:%08X FLAGS=%08X\n",
        emSegs[EM_ES].selector, emSegs[EM_DS].selector, emSegs[EM_FS].selector, emSegs[EM_GS].selector, emCPL,
        emCR0, emCR2, emCR3, emSegs[EM_CS].selector, eip, emSegs[EM_SS].selector, r.kernel.esp, vflags);
}

void emDumpFrame(const EmEntryFrame& f) {
  const emFrame& k = f.kernel;
  emLog("EAX=%08x ECX=%08x EDX=%08x EBX=%08x\nESP=%08x EBP=%08x ESI=%08x EDI=%08x\n", f.eax, f.ecx, f.edx, f.ebx,
        k.esp, f.ebp, f.esi, f.edi);
  // The selector slots are wider than a selector, so only their low 16 bits are shown.
  emLog("ES=%04x DS=%04x FS=%04x GS=%04x emCPL=%04x emCR0=%08X\nCS:IP=%04x:%08X SS:SP=%04x:%08X EFLAGS=%08X\n",
        f.es & 0xffff, f.ds & 0xffff, f.fs & 0xffff, f.gs & 0xffff, emCPL, emCR0, k.cs & 0xffff, k.eip,
        k.ss & 0xffff, k.esp, k.eflags);
  emLog("V86ES=%04x V86DS=%04x V86FS=%04x V86GS=%04x ", k.es & 0xffff, k.ds & 0xffff, k.fs & 0xffff, k.gs & 0xffff);
  emLog("TrapNum=%04x Error=%08x.\n", k.trapno, k.error);
}

void emDumpDescriptorLine(uint32_t index, const SegmentCache& c) {
  const DescriptorType& type = emDescriptorType(c.attr);
  const int dpl = emDPL(c), present = bit(c.attr, EM_ATTR_PRESENT), granular = bit(c.flags, EM_FLAG_G);
  switch (type.dclass) {
    case EM_DCLASS_SEGMENT:
      emLog("%04x %04x %s %s DPL%i P%i D%i G%i B:%08x L:%08x\n", index, c.selector, type.name, table_name(c), dpl,
            present, bit(c.flags, EM_FLAG_DB), granular, c.base, shown_limit(c));
      break;
    case EM_DCLASS_SYSTEM:
      emLog("%04x %04x %s DPL%i P%i G%i B:%08x L:%08x\n", index, c.selector, type.name, dpl, present, granular,
            c.base, c.highest);
      break;
    case EM_DCLASS_GATE:
      // A gate's cache uses the segment fields for other things: base holds the target selector,
      // highest the entry offset and lowest the parameter count.
      emLog("%04x %s %s DPL%i P%i Entry: %04x:%08x Cnt=%04x\n", index, type.name, (c.selector & 4) ? "LDT" : "GDT",
            dpl, present, c.base & 0xffff, c.highest, c.lowest);
      break;
    default: emLog("%04x Invalid\n", index); break;
  }
}

void emDumpSelector(uint16_t selector) {
  const uint32_t index = selector >> 3;
  emProbeCall("DumpWords", [&] {
    uint8_t raw[8];
    SegmentCache c{};
    const DescriptorTable table = (selector & 4) ? EM_TABLE_LDT : EM_TABLE_GDT;
    // If the entry cannot be read or unpacked, the cache is cleared again so that no half-filled
    // fields are printed.
    if (!emReadTableEntry(table, index, raw) || !emUnpackDescriptor(raw, selector, &c)) c = SegmentCache{};
    emDumpDescriptorLine(index, c);
  });
}

void emDumpDescriptorTable(DescriptorTable table) {
  uint32_t base, limit;
  // Without bounds there is no table to walk; it is reported as an empty LDT.
  if (!emTableBounds(table, &base, &limit)) {
    emLog("LDT Base=%08x Limit=%04x\n", 0u, 0u);
    emLog("No entries found!\n");
    return;
  }
  emLog("%s Base=%08x Limit=%04x\n", table_name(table), base, limit);
  dashes(62);
  // Invalid entries never reach table_row, so this start value makes the first row print its
  // header.
  uint8_t last_class = EM_DCLASS_INVALID;
  uint32_t rows = 0;
  emProbeCall("DumpWords", [&] {
    // An entry counts when its last byte is within the limit: limit 17 hex gives slots 0 to 2. The
    // 64-bit product cannot wrap for a large limit.
    for (uint32_t index = 0; uint64_t(index) * 8 + 7 <= limit; ++index) {
      uint8_t raw[8];
      if (!emReadTableEntry(table, index, raw)) break;
      if (emDescriptorType(raw[5]).dclass == EM_DCLASS_INVALID) continue;
      last_class = table_row(table, index, raw, last_class);
      ++rows;
    }
  });
  if (!rows) emLog("No entries found!\n");
}

void emDumpMemory(const SegmentCache& segment, uint32_t offset, uint32_t count, uint32_t width) {
  // Other widths fall back to bytes.
  if (width != 1 && width != 2 && width != 4) width = 1;
  emLog("Dumping memory:");
  emProbeCall("DumpWords", [&] {
    // A count that is no multiple of the width is rounded up: 5 bytes in width 4 print two items.
    for (uint32_t done = 0; done < count; done += width) {
      const uint32_t at = offset + done;
      // Lines break by the distance from the start and not by address, so an unaligned offset
      // still gets full lines.
      if (done % 16 == 0) emLog("\n%04x:%04x  ", segment.selector, at);
      else if (done % 16 == 8) emLog("- ");
      uint32_t value = 0;
      emSegmentAccess(segment, at, width, false, kGeneralProtection, &value);
      emLog("%0*x ", int(width * 2), value);
    }
  });
  // Outside the probe, so the line is ended after a fault too.
  emLog("\n");
}

void emDumpStack(uint32_t offset, uint32_t count, uint32_t width) {
  if (width != 2 && width != 4) width = 2;
  const SegmentCache& ss = emSegs[EM_SS];
  emLog("%04x!%04x ", ss.selector, offset);
  emProbeCall("DumpStack", [&] {
    // Unlike emDumpMemory, a rest smaller than the width is dropped. The line is left open for the
    // caller to end.
    for (uint32_t done = 0; done + width <= count; done += width) {
      const uint32_t at = offset + done;
      // Checked beforehand, so an item outside the segment shows as dots and the dump goes on,
      // where a faulting read would end it.
      if (!emInSegment(ss, at, width)) {
        emLog(width == 2 ? ".... " : "........ ");
        continue;
      }
      uint32_t value = 0;
      emSegmentAccess(ss, at, width, false, kStackFault, &value);
      emLog("%0*x ", int(width * 2), value);
    }
  });
}
