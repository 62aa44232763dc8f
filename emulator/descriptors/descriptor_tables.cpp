/*
 * Puts the guest's descriptors into the host's GDT and LDT and takes them out again when the guest
 * changes them. PutDescriptor packs a segment cache into eight bytes; put_bytes then updates the
 * shadow in emTables, sends the entry to the LDT or GDT route and marks the guest entry dirty.
 * Invalidation follows those marks and empties host entries through the same path. InitGDTLDT has
 * to run first, because it resets emTables and makes the GDT entries installable.
 */
#include "descriptor_tables.h"

#include "decoder/instruction_stats.h"
#include "guest_tables.h"
#include "host/host_layer.h"
#include "host/vxlcall.h"
#include "host_form.h"
#include "patching/pm_patching.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "runtime/strings.h"
#include "runtime/syscalls.h"
#include "segment_registers.h"
#include "services/statistics.h"
#include "startup/em_exit.h"
#include "startup/em_state.h"
#include "trace/trace_mask.h"

DescriptorTablesState emTables;

namespace {

constexpr uint32_t kUnixGdtLimit = 0xffff;
constexpr uint32_t kClearedLdtLast = 3131;  // entries 18-3131 (1083 among them) cleared at start
constexpr uint32_t kPlatformClearsGdt = 2;
constexpr uint32_t kClearedGdtEntries = 32;
constexpr uint8_t kVflagsAccess = 0xb1;  // present, DPL 1, read-only data (accessed)
constexpr uint32_t kVflagsLimit = 3;
// 0x1f is entry 3 with the LDT bit and RPL 3. Its limit counts pages, so 0xbffff gives a last byte
// of 0xbfffffff, the first 3 GB.
constexpr uint16_t kLinuxSelector = 0x1f;
constexpr uint32_t kFlatPages = 0xbffff;
constexpr uint8_t kLinuxAccess = 0xf2, kLinuxFlags = 0x8;

void set_bit(uint32_t* bits, uint32_t i) { bits[i / 32] |= 1u << (i % 32); }
void clear_bit(uint32_t* bits, uint32_t i) { bits[i / 32] &= ~(1u << (i % 32)); }

constexpr uint32_t kLdtProxyFirst = EM_LDT_PROXY >> 3, kGdtProxyFirst = EM_GDT_PROXY >> 3;
constexpr uint8_t kConformingReadableAccessed = 0x1f;  // S and the type bits

// The dirty-mark bit of the guest entry whose host form a host selector
// holds; false for the emulator's own entries.
bool dirty_bit_of(uint16_t host_selector, uint32_t* bit) {
  // Bits 0-8191 stand for the GDT and the next 8192 for the LDT. The ranges are tested from the
  // highest down, since each lower bound also admits those above it. Host selector 0xfc0c is entry
  // 8065, hence GDT bit 1; 0xfb7c is entry 8047, hence bit 8193.
  const uint32_t index = host_selector >> 3;
  if (!(host_selector & 4)) *bit = index;
  else if (index >= kGdtProxyFirst) *bit = index - kGdtProxyFirst;
  else if (index >= kLdtProxyFirst) *bit = EM_DESCRIPTORS + index - kLdtProxyFirst;
  else if (index >= EM_RSVD_ENTRIES) *bit = EM_DESCRIPTORS + index;
  else return false;
  return true;
}

// The attributes stay zero, so PutDescriptor sees no S bit and stores eight zero bytes. Putting
// this cache is how an entry gets cleared.
SegmentCache empty_at(uint16_t selector) {
  SegmentCache c{};
  c.selector = selector;
  return c;
}

// The limit is the 20-bit field as stored, not scaled by granularity. Limit 0xbffff with flags 8
// gives 0x8b in byte 6. request_of is the inverse.
void raw_of(const dscr_req& r, uint8_t raw[8]) {
  raw[0] = uint8_t(r.limit);
  raw[1] = uint8_t(r.limit >> 8);
  raw[2] = uint8_t(r.base);
  raw[3] = uint8_t(r.base >> 8);
  raw[4] = uint8_t(r.base >> 16);
  raw[5] = uint8_t(r.access);
  raw[6] = uint8_t((r.flags & 0xf) << 4 | ((r.limit >> 16) & 0xf));
  raw[7] = uint8_t(r.base >> 24);
}

dscr_req request_of(uint16_t selector, const uint8_t raw[8]) {
  return dscr_req{selector,
                  uint32_t(raw[2]) | uint32_t(raw[3]) << 8 | uint32_t(raw[4]) << 16 | uint32_t(raw[7]) << 24,
                  uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[6] & 0x0f) << 16, raw[5],
                  uint32_t(raw[6] >> 4)};
}

// The descriptor requests pass a dscr_req by address in a 32-bit argument, so the structure must
// be addressable in 32 bits and stay alive until the call returns.
int32_t send(uint32_t command, uint32_t a1, uint32_t a2 = 0) {
  sysCallT call{command, a1, a2, 0, 0};
  return vxlCall(&call);
}

void raise_biggest_limit(uint32_t index) {
  // Entries up to biggest_limit are reachable through the alias, so it is made again only when a
  // higher index is written. Without that, put_ldt would later write past its end; hence a failure
  // ends the emulator. At level 0 just the number is kept.
  if (index <= emTables.biggest_limit) return;
  emTables.biggest_limit = index;
  if (vxl_security > 0 && send(MAKE_LDTDSCR, EM_SEL_LDT_ALIAS) == -1) {
    emLog("ERROR creating LDT alias.\n");
    emExit(1);
  }
}

int32_t put_ldt(uint16_t selector, const uint8_t raw[8]) {
  const uint32_t index = selector >> 3;
  // While the host LDT is the guest's (level 2), the alias still shows the
  // process's own LDT, which the processor no longer reads: the module's
  // request puts the entry where it does.
  if (index <= emTables.biggest_limit && vxl_security > 0 && !emTables.ldt_relocated && emAliasMayWrite(raw)) {
    emPutLdtEntry(raw, index);
    return 0;
  }
  // Taken at level 0, for an entry above biggest_limit, for a relocated LDT, or for bytes the
  // alias may not carry. The limit is raised only after the request succeeds.
  dscr_req r = request_of(selector, raw);
  const int32_t result = send(SET_LDT_DSCR, uint32_t(uintptr_t(&r)));
  if (result == -1) {
    emLog("ERROR: Set LDT dscr %x, errno %d\n", selector, emrt::em_errno);
    return result;
  }
  raise_biggest_limit(index);
  return result;
}

int32_t put_gdt(uint16_t selector, const uint8_t raw[8]) {
  const uint32_t index = selector >> 3;
  if (!emBitSet(emTables.installable, index)) return -1;
  dscr_req r = request_of(selector, raw);
  if (emTraced(EM_TRACE_VERBOSE)) emLog("PutDescriptor: Set GDT dscr %x, base=%x, lim=%x\n", selector, r.base, r.limit);
  const int32_t result = send(SET_GDT_DSCR, uint32_t(uintptr_t(&r)));
  if (result == -1) {
    emLog("ERROR: Set GDT dscr %x, errno %d\n", selector, emrt::em_errno);
    // One refusal retires the index: later puts return -1 at the top without asking the host
    // again, until InitGDTLDT fills the bitmap anew.
    clear_bit(emTables.installable, index);
    return result;
  }
  // An entry put twice is counted once, which keeps avl_gdt_count equal to the number of set bits.
  if (!emBitSet(emTables.avl_gdt, index)) {
    set_bit(emTables.avl_gdt, index);
    ++emTables.avl_gdt_count;
  }
  return result;
}

void put_emulator_segment(uint16_t selector, uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
  SegmentCache c{selector, access, uint8_t(flags << 4), base, 0, limit};
  // With page granularity the last valid byte is the end of the last page: limit 1 becomes 0x1fff.
  if (flags & 0x8) c.highest = limit << 12 | 0xfff;
  PutDescriptor(c);
}

const char* register_name(const SegmentCache* cache) {
  static const char* const names[EM_SEGMENT_REGISTERS] = {"ES", "CS", "SS", "DS", "FS", "GS"};
  // Compares addresses, not contents: a copy of a segment register's cache is reported as none.
  for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r)
    if (cache == &emSegs[r]) return names[r];
  return "none";
}

// The shadow, then the host's table; the marks of what the host now holds.
int32_t put_bytes(uint16_t selector, const uint8_t raw[8]) {
  const uint32_t index = selector >> 3;
  const bool ldt = (selector & 4) != 0;
  uint64_t& shadow = (ldt ? emTables.ldt_shadow : emTables.gdt_shadow)[index];
  const uint64_t before = shadow;
  shadow = emDescriptorWord(raw);
  const int32_t result = ldt ? put_ldt(selector, raw) : put_gdt(selector, raw);
  // The shadow is what the host holds: a refused put leaves it as it was,
  // so that the next mapping puts again.
  if (result != 0) {
    shadow = before;
    return result;
  }
  if (ldt) {
    // The privilege level plays no part: access bytes 0x9f and 0xff both qualify when the 32-bit
    // flag is set. The other branch removes a stale mark when the entry is replaced or emptied.
    const bool conforming32 =
        (raw[5] & (EM_ATTR_PRESENT | EM_ATTR_TYPE)) == (EM_ATTR_PRESENT | kConformingReadableAccessed) &&
        (raw[6] & EM_FLAG_DB);
    if (conforming32) set_bit(emTables.ldt_conforming32, index);
    else clear_bit(emTables.ldt_conforming32, index);
  }
  uint32_t bit;
  // Only a non-empty put sets the mark, and an empty one does not clear it, since the entry and
  // its proxy share one bit. Callers that empty entries clear it themselves.
  if (shadow != 0 && dirty_bit_of(selector, &bit)) set_bit(emTables.dirty, bit);
  return result;
}

// The host's copy of a guest entry emptied when it holds one.
void empty_host_entry(uint16_t host_selector) {
  const uint32_t index = host_selector >> 3;
  const uint64_t shadow = (host_selector & 4) ? emTables.ldt_shadow[index] : emTables.gdt_shadow[index];
  // A zero shadow means there is nothing to remove, which saves a host request. Invalidation can
  // therefore try both places of a GDT entry without knowing which was used.
  if (shadow) PutDescriptor(empty_at(host_selector));
}

}  // namespace

void InitGDTLDT(uint32_t kernel_vflags_address) {
  emrt::memset(&emTables, 0, sizeof emTables);
  // Must follow the memset above: with these bits at zero, put_gdt would refuse every entry.
  emrt::memset(emTables.installable, 0xff, sizeof emTables.installable);
  emTables.unix_gdt_limit = kUnixGdtLimit;
  if (vxl_security <= 1) {
    // From the top down, so that at level 1 one alias covers them all.
    for (uint32_t index = kClearedLdtLast; index >= EM_RSVD_ENTRIES; --index)
      PutDescriptor(empty_at(uint16_t(index << 3 | 4)));
  }
  if (emParams.platform == kPlatformClearsGdt) {
    for (uint32_t index = 0; index < kClearedGdtEntries; ++index) PutDescriptor(empty_at(uint16_t(index << 3)));
    if (kTraceBuild) emLog("InitGDTLDT: done clearing first %d GDT descriptors.\n", int(kClearedGdtEntries));
  }
  if (vxl_security == 2) {
    put_emulator_segment(EM_SEL_KERN_VFLAGS, 0, kVflagsLimit, kVflagsAccess, 0);
    put_emulator_segment(EM_SEL_KERN_VFLAGS, kernel_vflags_address, kVflagsLimit, kVflagsAccess, 0);
    if (kTraceBuild) emLog("wnGetKernVflags() returns 0x%x\n", wnGetKernVflags());
  }
  if (kTraceBuild) emLog("InitGDTLDT: putting selector 0x1f for LINUX\n");
  dscr_req r{kLinuxSelector, 0, kFlatPages, kLinuxAccess, kLinuxFlags};
  uint8_t raw[8];
  raw_of(r, raw);
  // This entry bypasses put_bytes, so its shadow is set by hand. No dirty mark is due, as entry 3
  // belongs to the emulator and mirrors no guest entry.
  emTables.ldt_shadow[kLinuxSelector >> 3] = emDescriptorWord(raw);
  if (send(SET_LDT_DSCR, uint32_t(uintptr_t(&r))) == -1)
    emLog("InitGDTLDT: ERROR: Set GDT dscr %x, errno %d\n", kLinuxSelector, emrt::em_errno);
}

int32_t PutDescriptor(const SegmentCache& cache) {
  uint8_t raw[8];
  // A cache that cannot be packed is treated like a system descriptor: the host gets zeros, never
  // a half-filled buffer.
  if (!(cache.attr & EM_ATTR_S) || !emPackDescriptor(cache, raw)) emrt::memset(raw, 0, sizeof raw);
  return put_bytes(cache.selector, raw);
}

bool emDescriptorDirty(uint32_t table, uint32_t index) {
  // The range check comes first, so a large index never reaches the bitmap. LDT entry 5 is bit
  // 8197.
  return index < EM_DESCRIPTORS && emBitSet(emTables.dirty, index + (table == EM_TABLE_LDT ? EM_DESCRIPTORS : 0));
}

int32_t PutLdtDescriptorBytes(uint16_t selector, const uint8_t raw[8]) {
  // Setting bit 2 forces the LDT route whatever the caller passed. The S bit is not examined here,
  // unlike in PutDescriptor.
  return put_bytes(uint16_t(selector | 4), raw);
}

void emHostLdtEntry(uint32_t index, uint8_t raw[8]) {
  if (vxl_security == 2 && emTables.ldt_relocated && index >= EM_RSVD_ENTRIES) {
    // The processor reads the module's checked copy of the guest's own LDT:
    // the guest's entry, not present unless the module's check passes it.
    const uint64_t at = uint64_t(emLDTR.base) + index * 8;
    emrt::memset(raw, 0, 8);
    if (index * 8 + 7 > emLDTR.highest || at + 8 > EM_GUEST_TOP) return;
    emrt::memcpy(raw, guestLinear(uint32_t(at)), 8);
    if (!emAliasMayWrite(raw)) raw[5] &= 0x7f;
    return;
  }
  if (vxl_security > 0) emGetLdtEntry(raw, index);
  else emDescriptorBytes(emTables.ldt_shadow[index], raw);
}

int GetDescriptor(SegmentCache* cache, uint16_t selector) {
  if ((selector & 0xfffc) == 0) {
    *cache = empty_at(0);
    return 0;
  }
  uint16_t guest = selector;
  // Both additions wrap in 16 bits to undo the proxy offset: 0xfc0c becomes 0x0008 and 0xfb7c
  // becomes 0x000c.
  if (selector >= EM_GDT_PROXY) guest = uint16_t((selector & ~4u) + 0x400);
  else if (selector >= EM_LDT_PROXY) guest = uint16_t(selector + 0x490);
  if (emTryReadSelector(guest, cache) == 0) {
    cache->selector = guest;
    return 0;
  }
  uint8_t raw[8];
  // The index comes from the selector as passed, since the shadow is laid out by host entry. The
  // result is -1 even when the cache is filled, so callers must not take it to mean an empty
  // cache.
  emDescriptorBytes(emTables.ldt_shadow[selector >> 3], raw);
  if (emUnpackDescriptor(raw, selector, cache)) {
    if (kTraceBuild) emLog("GetDescriptor: Fetched shadow descriptor: map %04x, unmap %04x\n", selector, guest);
    if (kTraceBuild) emLog("GetDescriptor: dst = %s\n", register_name(cache));
    return -1;
  }
  emLog("GetDescriptor: Failed descriptor fetch, map %04x, unmap %04x\n", selector, guest);
  *cache = SegmentCache{};
  return -1;
}

void SetUnixLDTDescriptor(uint32_t base, uint32_t limit) {
  if (vxl_security < 2) return;
  if (base == 0xffffffffu) {
    if (kTraceBuild) emLog("SetUnixLDTDescriptor: Setting base to -1: SET_UNIX_LDT_DSCR: %x, %x\n", base, limit);
    // With the limit back at 0, the next put above entry 0 goes by request and makes the alias
    // again.
    emTables.biggest_limit = 0;
  } else if (limit / 8 > emTables.biggest_limit) {
    if (kTraceBuild) emLog("SetUnixLDTDescriptor: New biggestLimit: SET_UNIX_LDT_DSCR: %x, %x\n", base, limit);
    emTables.biggest_limit = limit / 8;
  } else if (emTraced(EM_TRACE_VERBOSE)) {
    emLog("SetUnixLDTDescriptor: SET_UNIX_LDT_DSCR: %x, %x\n", base, limit);
  }
  if (send(SET_UNIX_LDT_DSCR, base, limit) == -1) {
    emLog("Error relocating Unix LDT: base = %x, physaddr = %x, limit = %x\n", base, base, limit);
    emExit(1);
  }
  // Set only after the request succeeded, since put_ldt and emHostLdtEntry choose their route by
  // it. The limit is then exact and may shrink: 0x7ff gives 255.
  emTables.ldt_relocated = base != 0 && base != 0xffffffffu;
  if (emTables.ldt_relocated) emTables.biggest_limit = limit / 8;
}

void PutGdtDescriptors(uint16_t first_selector, uint32_t count) {
  // Returns before whole_gdt_loaded is set, so the first call after paging is on still loads the
  // whole table.
  if (emPatchState == EM_PATCH_WIN95 && !(emCR0 & EM_CR0_PG)) {
    if (kTraceBuild) emLog("PutGdtDescriptors: ENH Mode and Paging not on yet\n");
    return;
  }
  if (kTraceBuild) emLog("PutGdtDescriptors: Sel = %x, NumSels = %x\n", first_selector, count);
  // The first call ignores its arguments and covers the whole table: a GDT limit of 0x3ff gives
  // 128 entries. Later calls handle just the range they name.
  if (!emTables.whole_gdt_loaded) {
    emTables.whole_gdt_loaded = true;
    first_selector = 0;
    count = (uint32_t(emGDTR.limit) + 1) / 8;
    if (kTraceBuild) emLog("PutGdtDescriptors: Loading Whole GDT: NumSels = %x\n", count);
  }
  const uint32_t first = first_selector >> 3;
  for (uint32_t index = first; index < first + count && index < EM_DESCRIPTORS; ++index) {
    const uint16_t selector = uint16_t(index << 3);
    SegmentCache c;
    if (emTryReadSelector(selector, &c) != 0) continue;
    // Levels 0, 1 and 2 all go to the host as 2, while 3 is kept: access byte 0x93 becomes 0xd3.
    if (emDPL(c) < 3) c.attr = uint8_t((c.attr & 0x9f) | 2 << 5);
    if (kTraceBuild) emLog("PutGdtDescriptors: Putting Descriptor %x\n", selector);
    // Guest call gates, task gates and TSSs stay emulated: only segments go to the host.
    if (!(c.attr & EM_ATTR_S)) continue;
    if (selector > EM_GDT_GUEST_LAST) {
      if (kTraceBuild) emLog("PutGdtDescriptors: Selector %x reserved for Unix\n", selector);
      continue;
    }
    emHostSegment(&c);
    PutDescriptor(c);
  }
}

void emFreeGDTSel(uint16_t selector) {
  if (!emTables.avl_gdt_count) return;
  if (emTraced(EM_TRACE_VERBOSE)) emLog("emFreeGDTSel SelLvalue = %x\n", selector);
  const uint32_t index = selector >> 3;
  if (!emBitSet(emTables.avl_gdt, index)) return;
  if (kTraceBuild) emLog("emFreeGDTSel freeing Selector %x\n", selector);
  // The put comes before the bit is cleared: a successful put_gdt sets a clear bit and counts the
  // entry, so the reverse order would leave it marked as installed.
  PutDescriptor(empty_at(uint16_t(selector & ~7u)));
  clear_bit(emTables.avl_gdt, index);
  --emTables.avl_gdt_count;
}

void emReleaseGdtSels() {
  for (uint32_t index = 0; index < EM_GDT_PROXIED; ++index) {
    if (!emBitSet(emTables.avl_gdt, index)) continue;
    PutDescriptor(empty_at(uint16_t(index << 3)));
    clear_bit(emTables.avl_gdt, index);
    --emTables.avl_gdt_count;
  }
  // Makes the next PutGdtDescriptors load the whole table again, whatever range it is given.
  emTables.whole_gdt_loaded = false;
  emTables.unix_gdt_limit = kUnixGdtLimit;
  wnDumpStats();
  emDumpInstructionStats();
  wnClearStats();
}

int AllocGdtSelsReservedForUnix() {
  if (kTraceBuild) emLog("AllocGdtSelsReservedForUnix: Skipping scan for Linux. All entries available for Windows\n");
  return 0;
}

void emInvalidateDescriptors(uint32_t first, uint32_t last, uint32_t table) {
  const bool ldt = table == EM_TABLE_LDT;
  for (uint32_t index = first; index <= last && index < EM_DESCRIPTORS; ++index) {
    const uint16_t selector = uint16_t(index << 3 | (ldt ? 4 : 0));
    // The RPL is masked off, so 0x2b matches GDT entry 5. This precedes the dirty test because a
    // register can hold an entry that has no host form.
    for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r)
      if ((emSegs[r].selector & 0xfffc) == selector) emRemapped[r] = true;
    if (!emDescriptorDirty(table, index)) continue;  // the host holds no form of it
    clear_bit(emTables.dirty, index + (ldt ? EM_DESCRIPTORS : 0));
    if (!ldt) {
      empty_host_entry(selector);
      // A low GDT entry may sit at its own index, at its proxy or at both: 0x08 is also tried as
      // 0xfc0c.
      if (index < EM_GDT_PROXIED) empty_host_entry(uint16_t((selector + EM_GDT_PROXY) | 4));
    } else if (vxl_security != 2) {
      empty_host_entry(index < EM_RSVD_ENTRIES ? uint16_t(selector + EM_LDT_PROXY) : selector);
    }
  }
}

void emInvalidateWrittenRange(uint32_t linear, uint32_t length) {
  if (!length) return;
  // Kept in 64 bits so that a write touching the top of the address space does not wrap. A zero
  // length has already returned, as it would put the end before the start.
  const uint64_t end = uint64_t(linear) + length - 1;
  static const DescriptorTable kWatched[] = {EM_TABLE_GDT, EM_TABLE_LDT};
  for (DescriptorTable table : kWatched) {
    uint32_t base, limit;
    if (!emTableBounds(table, &base, &limit)) continue;
    const uint64_t table_end = uint64_t(base) + limit;
    if (end < base || linear > table_end) continue;
    // Clips the write to the table and rounds to entries. Four bytes at 0x100e in a table at
    // 0x1000 cover offsets 0x0e to 0x11, so entries 1 and 2 are invalidated.
    const uint64_t from = linear > base ? linear - base : 0;
    const uint64_t to = (end < table_end ? end : table_end) - base;
    emInvalidateDescriptors(uint32_t(from / 8), uint32_t(to / 8), table);
  }
}

void emClearPresent32Segments() {
  for (uint32_t index = 0; index < EM_DESCRIPTORS; ++index) {
    for (int table = 0; table < 2; ++table) {
      const bool ldt = table == 1;
      if (ldt && index < EM_RSVD_ENTRIES) continue;  // the emulator's own
      uint8_t raw[8];
      emDescriptorBytes((ldt ? emTables.ldt_shadow : emTables.gdt_shadow)[index], raw);
      const bool present32 = (raw[5] & (EM_ATTR_PRESENT | EM_ATTR_S)) == (EM_ATTR_PRESENT | EM_ATTR_S) && (raw[6] & EM_FLAG_DB);
      if (!present32) continue;
      const uint16_t selector = uint16_t(index << 3 | (ldt ? 4 : 0));
      PutDescriptor(empty_at(selector));
      uint32_t bit;
      // An empty put leaves the mark alone, so it is dropped here. For a proxy the bit is that of
      // the guest entry behind it.
      if (dirty_bit_of(selector, &bit)) clear_bit(emTables.dirty, bit);
    }
  }
}
