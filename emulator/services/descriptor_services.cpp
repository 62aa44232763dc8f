/*
 * Carries out descriptor-table work for Windows: filling and linking tables, writing, changing and
 * freeing single descriptors, and adjusting selectors after allocation. Operands come from the
 * guest's registers or stack. The services that write through put check the target ranges first,
 * so a refused range leaves the tables as they were. Those that change one descriptor in place
 * then record its linear address in the instruction for the completion step.
 */
#include "descriptors/descriptor_tables.h"
#include "descriptors/segment_registers.h"
#include "enhanced_mode.h"
#include "exceptions/recovery.h"
#include "guest_ranges.h"
#include "guest_registers.h"
#include "host/host_layer.h"
#include "memory/stack.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "runtime/strings.h"
#include "service_state.h"
#include "trace/trace_mask.h"

namespace {

constexpr uint32_t kDescriptor = 8;
constexpr uint8_t kReservedAccess = 0xb3;  // present, DPL 1, read/write data, accessed
constexpr uint32_t kLdtSelfEntry = 14;
constexpr uint32_t kFreeChainHead = 0x10a;  // Windows' free-descriptor chain in its data segment
// wnKillDSCR1 clears descriptors up to this selector but does not put them on the free chain.
constexpr uint16_t kLastReservedSelector = 0x29f;

// The descriptor's 8 bytes from base, a raw 20-bit limit, the access byte and the flags nibble (bits 4-7).
void pack(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags, uint8_t raw[8]) {
  // Base 0x12345678, limit 0xfffff, flags 0x80 give ff ff 78 56 34, the access byte, 8f 12.
  raw[0] = uint8_t(limit), raw[1] = uint8_t(limit >> 8);
  raw[2] = uint8_t(base), raw[3] = uint8_t(base >> 8), raw[4] = uint8_t(base >> 16);
  raw[5] = access;
  raw[6] = uint8_t(((limit >> 16) & 0x0f) | (flags & 0xf0));
  raw[7] = uint8_t(base >> 24);
}

// A byte limit as the descriptor holds it: above 1 MB in pages, with G.
void pack_bytes(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags, uint8_t raw[8]) {
  // 0x1fffff becomes 0x1ff pages, which with G reaches 0x1fffff again. A limit inside a page grows
  // to that page's end: 0x100000 becomes 0x100 and reaches 0x100fff.
  if (limit > 0xfffff) {
    limit /= 4096;
    flags |= EM_FLAG_G;
  }
  pack(base, limit, access, flags, raw);
}

// The completion step installs the changed guest descriptor on the host.
void mark_written(DecodedInstruction* insn, uint32_t linear) {
  insn->write_address = linear;
  insn->write_size = kDescriptor;
}

// Tests the range for writing and logs a refusal under the caller's label; the caller has to stop
// on false.
bool checked(const SegmentCache& segment, uint32_t offset, uint32_t length, const char* label) {
  if (wnSegmentRangeOk(segment, offset, length, true)) return true;
  wnRangeRefused(label, uint64_t(segment.base) + offset, length);
  return false;
}

// Expects a range that checked has passed. A copy that still fails is reported and the caller
// carries on. The const_cast is there because wnCopyLinear takes one buffer type for both
// directions.
void put(uint32_t linear, const void* bytes, uint32_t length, const char* label) {
  if (!wnCopyLinear(linear, const_cast<void*>(bytes), length, true)) emProbeCaught(label);
}

// The positions service 6 writes: the first at DI, then at each new AX.
template <class F>
void ldt_loop(uint16_t* ax, uint16_t* di, uint16_t dx, F at) {
  for (;;) {
    *ax = uint16_t(*ax + 8);
    // AX has already moved on, so a callback that stores it at DI writes the position of the next
    // entry, which links the chain. Returning false ends the walk.
    if (!at(*di)) return;
    // AX at or below 7 after the addition means it wrapped at 16 bits. With AX 0, DI 0x100 and DX
    // 0x18 the positions are 0x100, 8 and 0x10, and AX ends at 0x18.
    if (!(*ax > 7 && dx > *ax)) return;
    *di = *ax;
  }
}

}  // namespace

// Stores AX in CX words from ES:DI, 128 bytes at a time. The whole range is checked first, so a
// refusal changes neither memory nor registers. DI 0x100 with CX 3 writes 6 bytes and leaves DI at
// 0x106.
int wnRepStoswA(DecodedInstruction*) {
  EmEntryFrame& r = wnRegs();
  const SegmentCache& es = emSegs[EM_ES];
  const uint16_t di = wnLow16(r.edi), cx = wnLow16(r.ecx), ax = wnLow16(r.eax);
  const uint32_t bytes = 2u * cx;
  if (!checked(es, di, bytes, "wnRepStoswA")) return 0;
  uint16_t words[64];
  for (uint16_t& w : words) w = ax;
  for (uint32_t done = 0; done < bytes;) {
    const uint32_t n = bytes - done < sizeof words ? bytes - done : sizeof words;
    put(es.base + di + done, words, n, "wnRepStoswA");
    done += n;
  }
  wnSetLow16(&r.edi, uint16_t(di + bytes));
  // CX ends at 0xffff, also for a count of 0, where a REP STOSW would leave 0.
  wnSetLow16(&r.ecx, 0xffff);
  return 0;
}

int wnLDTLoopA(DecodedInstruction*) {
  EmEntryFrame& r = wnRegs();
  const SegmentCache& es = emSegs[EM_ES];
  const uint16_t dx = wnLow16(r.edx);
  // Every place the loop and the reserved entries write is checked first.
  uint16_t ax = wnLow16(r.eax), di = wnLow16(r.edi);
  bool good = checked(es, 0, EM_RSVD_ENTRIES * kDescriptor, "wnLDTLoopA");
  // A dry run on copies of AX and DI: the callback checks and stores nothing, and its first
  // refusal ends the walk with good false.
  if (good) ldt_loop(&ax, &di, dx, [&](uint16_t at) { return good = checked(es, at, 5, "wnLDTLoopA"); });
  if (!good) return 0;
  // The dry run advanced both copies, so they are loaded again for the walk that writes.
  ax = wnLow16(r.eax), di = wnLow16(r.edi);
  ldt_loop(&ax, &di, dx, [&](uint16_t at) {
    const uint8_t present = 0x80;
    put(es.base + at, &ax, 2, "wnLDTLoopA");
    put(es.base + at + 4, &present, 1, "wnLDTLoopA");
    return true;
  });
  wnSetLow16(&r.eax, ax);
  wnSetLow16(&r.edi, di);
  uint8_t entries[EM_RSVD_ENTRIES][kDescriptor];
  // Each reserved entry defaults to base 0 and limit 0xffff; with vxl_security above 0, a
  // descriptor present in the host's LDT replaces it.
  for (uint32_t i = 0; i < EM_RSVD_ENTRIES; ++i) {
    pack(0, 0xffff, kReservedAccess, 0, entries[i]);
    if (vxl_security > 0) {
      uint8_t host[kDescriptor];
      emGetLdtEntry(host, i);
      if (host[5] & EM_ATTR_PRESENT) emrt::memcpy(entries[i], host, kDescriptor);
    }
  }
  // Built after the loop, so the entry describing the LDT itself wins over a host entry copied
  // into the same slot.
  pack_bytes(es.base, es.highest, kReservedAccess, 0, entries[kLdtSelfEntry]);
  // Written after the chain, so the reserved entries replace any links the walk left among them.
  put(es.base, entries, sizeof entries, "wnLDTLoopA");
  if (vxl_security > 1) SetUnixLDTDescriptor(es.base, es.highest);
  wnState.emu_rsvd = 1;
  return 0;
}

// Builds an LDT descriptor from a 12-byte stack record at SP + 4: access word, 32-bit limit,
// 32-bit base, selector.
int wnSetDSCR1(DecodedInstruction* insn) {
  uint8_t record[12];
  const uint32_t sp = wnLow16(wnRegs().kernel.esp);
  if (!wnReadSegment(emSegs[EM_SS], sp + 4, record, sizeof record, "wnSetDSCR1")) return 0;
  // Keeps the access byte and three flag bits. The top bit, G, is dropped because pack_bytes sets
  // it from the size of the limit.
  const uint16_t access = uint16_t((record[0] | record[1] << 8) & 0x70ff);
  uint32_t limit, base;
  // memcpy, as the limit and base lie at offsets 2 and 6 of a byte array with no alignment
  // promised.
  emrt::memcpy(&limit, record + 2, 4);
  emrt::memcpy(&base, record + 6, 4);
  const uint16_t selector = uint16_t(record[10] | record[11] << 8);
  uint8_t raw[kDescriptor];
  pack_bytes(base, limit, uint8_t(access), uint8_t(access >> 8), raw);
  // Drops the selector's low three bits to get the table offset: 0x87 gives 0x80.
  const uint32_t at = selector & 0xfff8u;
  if (!checked(emLDTR, at, kDescriptor, "wnSetDSCR1")) return 0;
  put(emLDTR.base + at, raw, kDescriptor, "wnSetDSCR1");
  mark_written(insn, emLDTR.base + at);
  return 0;
}

// Copies 8 bytes from ES:DI to DS:BX through a local buffer. The address is recorded only after
// both halves succeed.
int wnSetDSCR2(DecodedInstruction* insn) {
  const EmEntryFrame& r = wnRegs();
  uint8_t raw[kDescriptor];
  if (!wnReadSegment(emSegs[EM_ES], wnLow16(r.edi), raw, kDescriptor, "wnSetDSCR2")) return 0;
  const SegmentCache& ds = emSegs[EM_DS];
  if (!wnWriteSegment(ds, wnLow16(r.ebx), raw, kDescriptor, "wnSetDSCR2")) return 0;
  mark_written(insn, ds.base + wnLow16(r.ebx));
  return 0;
}

// Sets base DX:AX, limit bits 0-15 to ffff and access 0xf2 at ES:SI. Byte 6, with the flags and
// the limit's top bits, is left as it was, hence the two writes around it.
int wnSetDSCR3(DecodedInstruction* insn) {
  const EmEntryFrame& r = wnRegs();
  const SegmentCache& es = emSegs[EM_ES];
  const uint16_t si = wnLow16(r.esi);
  if (!checked(es, si, kDescriptor, "wnSetDSCR3")) return 0;
  const uint8_t low[6] = {0xff, 0xff, wnLow8(r.eax), wnHigh8(r.eax), wnLow8(r.edx), 0xf2};
  const uint8_t high = wnHigh8(r.edx);
  put(es.base + si, low, sizeof low, "wnSetDSCR3");
  put(es.base + si + 7, &high, 1, "wnSetDSCR3");
  mark_written(insn, es.base + si);
  return 0;
}

int wnKillDSCR1(DecodedInstruction* insn) {
  EmEntryFrame& r = wnRegs();
  const SegmentCache &es = emSegs[EM_ES], &ds = emSegs[EM_DS];
  const uint16_t bx = wnLow16(r.ebx);
  // Larger selectors go onto the free chain; the others are only cleared and answer with CF set,
  // as a refused range does.
  const bool link = bx > kLastReservedSelector;
  if (!checked(es, bx, kDescriptor, "wnKillDSCR1") || (link && !checked(ds, kFreeChainHead, 2, "wnKillDSCR1"))) {
    wnSetFlag(EM_FLAG_CF, true);
    return 0;
  }
  // Bytes 5 and 6 are the access byte and the flags with the limit's top bits; clearing them makes
  // the descriptor not present.
  const uint8_t cleared[2] = {0, 0};
  put(es.base + bx + 5, cleared, 2, "wnKillDSCR1");
  // Pushes the descriptor onto the chain: its first word takes the old head, BX becomes the new
  // head, and AX returns the old one.
  if (link) {
    uint16_t head = 0;
    if (!wnCopyLinear(ds.base + kFreeChainHead, &head, 2, false)) emProbeCaught("wnKillDSCR1");
    put(es.base + bx, &head, 2, "wnKillDSCR1");
    put(ds.base + kFreeChainHead, &bx, 2, "wnKillDSCR1");
    wnSetLow16(&r.eax, head);
  }
  wnSetFlag(EM_FLAG_CF, !link);
  mark_written(insn, es.base + bx);
  return 0;
}

// Changes just the base, to CX:DX, in bytes 2-4 and 7: CX 0x1234 and DX 0x5678 give 0x12345678.
// Limit, access and flags stay.
int wnSetBase1(DecodedInstruction* insn) {
  const EmEntryFrame& r = wnRegs();
  const SegmentCache& ds = emSegs[EM_DS];
  const uint16_t bx = wnLow16(r.ebx);
  if (!checked(ds, bx, kDescriptor, "wnSetBase1")) return 0;
  const uint8_t low[3] = {wnLow8(r.edx), wnHigh8(r.edx), wnLow8(r.ecx)};
  const uint8_t high = wnHigh8(r.ecx);
  put(ds.base + bx + 2, low, sizeof low, "wnSetBase1");
  put(ds.base + bx + 7, &high, 1, "wnSetBase1");
  mark_written(insn, ds.base + bx);
  return 0;
}

int wnFreeGDTSel(DecodedInstruction*) {
  EmEntryFrame& r = wnRegs();
  // The privilege bits are cleared in EAX itself, so the guest sees the change too.
  r.eax &= ~3u;
  emFreeGDTSel(uint16_t(r.eax));
  return 0;
}

int wnAllocGdtRing2(DecodedInstruction*) {
  EmEntryFrame& r = wnRegs();
  if (kTraceBuild) emLog("wnAllocGdtRing2: AllocGDT returns %x\n", wnLow16(r.eax));
  r.eax |= 2;
  // Drops three doublewords from the guest's stack without loading them; wnAllocGdt95 pops the
  // same amount into registers.
  r.kernel.esp += 12;
  return 0;
}

int wnAllocGdt95(DecodedInstruction*) {
  EmEntryFrame& r = wnRegs();
  if (kTraceBuild) emLog("wnAllocGdt95: Win 95 AllocGDT returns %x\n", wnLow16(r.eax));
  // Pops through a copy of ESP, so a fault in any of the three reads leaves EBX, ESI, EDI and ESP
  // unchanged.
  uint32_t esp = r.kernel.esp, popped[3];
  if (emProbeCall("wnAllocGdt95", [&] {
        for (uint32_t& v : popped) v = emPopOn(&esp, 32);
      })) {
    r.ebx = popped[0], r.esi = popped[1], r.edi = popped[2];
    r.kernel.esp = esp;
  }
  const uint16_t selector = uint16_t(wnLow16(r.eax) | 2);
  PutGdtDescriptors(selector, 1);
  // AX takes the ring 2 selector only if its index is marked in avl_gdt; selector 0x52 has index
  // 0x0a.
  if (emBitSet(emTables.avl_gdt, selector >> 3)) {
    wnSetLow16(&r.eax, selector);
    if (kTraceBuild) emLog("wnAllocGdt95: Adjust ring, sel now %x\n", selector);
  }
  return 0;
}

int wnDevDetPopw(DecodedInstruction*) {
  EmEntryFrame& r = wnRegs();
  // Takes the word off the stack, wrapping SP at 16 bits, even if the store below is refused.
  wnSetLow16(&r.kernel.esp, uint16_t(r.kernel.esp + 2));
  // Signed 64-bit, so a BP below 4 goes negative and is refused instead of wrapping to the top of
  // the segment.
  const int64_t at = int64_t(wnLow16(r.ebp)) - 4;
  const uint16_t flags = uint16_t(vflags);
  if (at < 0) wnRangeRefused("wnDevDetPopw", uint64_t(emSegs[EM_SS].base) + wnLow16(r.ebp), 2);
  else wnWriteSegment(emSegs[EM_SS], uint32_t(at), &flags, 2, "wnDevDetPopw");
  if (emTraced(EM_TRACE_VERBOSE) && emTraced(EM_TRACE_W9X_MM)) emLog("wnDevDetPopw: fixing interrupt flags\n");
  return 0;
}
