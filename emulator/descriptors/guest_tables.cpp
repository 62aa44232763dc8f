/*
 * Finds entries of the guest's GDT, IDT and LDT by index, reads them through the checked linear
 * access and hands them on raw or unpacked. Each path to an entry runs through entry_at, which
 * takes the table's extent from emTableBounds, so an index outside the table causes no access. The
 * readers differ in how they fail: with false, with a guest exception, or with -1 under the probe.
 * The bit setters rewrite one attribute byte in place.
 */
#include "guest_tables.h"

#include "exceptions/recovery.h"
#include "host_form.h"
#include "memory/linear_access.h"
#include "segment_registers.h"
#include "startup/em_state.h"

namespace {

constexpr uint8_t kAccessed = 0x01, kBusy = 0x02;  // in the attribute byte

// The linear address of entry index, checked against the table and the guest's memory.
bool entry_at(DescriptorTable table, uint32_t index, uint32_t* linear) {
  uint32_t base, limit;
  if (!emTableBounds(table, &base, &limit)) return false;
  const uint64_t offset = uint64_t(index) * 8;
  // The limit is the offset of the table's last byte, and the whole entry must fit: with limit
  // 0x7ff, index 0xff ends at 0x7ff and passes, while 0x100 ends at 0x807 and fails. The 64-bit
  // sums cannot wrap.
  if (offset + 7 > limit || uint64_t(base) + offset + 7 >= EM_GUEST_TOP) return false;
  *linear = uint32_t(base + offset);
  return true;
}

DescriptorTable table_of(uint16_t selector) { return (selector & 4) ? EM_TABLE_LDT : EM_TABLE_GDT; }

void update_attr(uint16_t selector, uint8_t set, uint8_t clear) {
  uint32_t linear;
  if (!entry_at(table_of(selector), selector >> 3, &linear)) return;
  uint8_t attr;
  emLinearAccess(linear + 5, 1, 0, false, &attr);
  uint8_t updated = uint8_t((attr | set) & ~clear);
  // A bit that already has the wanted value causes no write to the guest's page.
  if (updated != attr) emLinearAccess(linear + 5, 1, 0, true, &updated);
}

}  // namespace

bool emTableBounds(DescriptorTable table, uint32_t* base, uint32_t* limit) {
  switch (table) {
    case EM_TABLE_GDT: *base = emGDTR.base; *limit = emGDTR.limit; return true;
    case EM_TABLE_IDT: *base = emIDTR.base; *limit = emIDTR.limit; return true;
    case EM_TABLE_LDT:
      if (!emPresent(emLDTR) || (emLDTR.selector & 0xfffc) == 0) return false;
      *base = emLDTR.base;
      *limit = emLDTR.highest;
      return true;
  }
  return false;
}

bool emReadTableEntry(DescriptorTable table, uint32_t index, uint8_t raw[8]) {
  uint32_t linear;
  if (!entry_at(table, index, &linear)) return false;
  emLinearAccess(linear, 8, 0, false, raw);
  return true;
}

void emReadDescriptor(DescriptorTable table, uint32_t index, uint32_t vector, uint32_t error, SegmentCache* cache) {
  uint8_t raw[8];
  const uint16_t selector = uint16_t(index << 3 | (table == EM_TABLE_LDT ? 4 : 0));
  if (!emReadTableEntry(table, index, raw) || !emUnpackDescriptor(raw, selector, cache))
    emRaiseException(vector, error);
}

void emReadSelector(uint16_t selector, uint32_t vector, SegmentCache* cache) {
  emReadDescriptor(table_of(selector), selector >> 3, vector, selector & 0xfffc, cache);
  cache->selector = selector;
}

int emTryReadSelector(uint16_t selector, SegmentCache* cache) {
  struct Read {
    uint16_t selector;
    SegmentCache* cache;
    bool ok;
  } read{selector, cache, false};
  // The callback has no captures, so its arguments and result travel through the Read record. Its
  // ok starts false and stays so if a fault ends the read early, which gives -1.
  emProbe(
      [](void* p) {
        Read* r = static_cast<Read*>(p);
        uint8_t raw[8];
        r->ok = emReadTableEntry(table_of(r->selector), r->selector >> 3, raw) &&
                emUnpackDescriptor(raw, r->selector, r->cache);
      },
      &read);
  return read.ok ? 0 : -1;
}

void emSetAccessedBit(uint16_t selector) { update_attr(selector, kAccessed, 0); }

void emSetBusyBit(uint16_t selector, bool busy) {
  if (busy) update_attr(selector, kBusy, 0);
  else update_attr(selector, 0, kBusy);
}
