/*
 * One static watch record opens a read-only shadow descriptor for a single guest write. Install
 * checks the range against the guest's view of the segment, saves the packed shadow entry and
 * loads a copy with the writable bit set; restore invalidates the written range and loads the
 * saved entry again. Since there is one record, an install fails while a watch is active.
 */
#include "write_watch.h"

#include "descriptor_tables.h"
#include "memory/segment_access.h"
#include "segment_registers.h"

namespace {

constexpr uint8_t kWritable = 0x02;

struct WriteWatch {
  bool active;
  uint16_t host_selector;
  uint64_t saved;  // the packed descriptor put back afterwards
  uint32_t linear, length;
} watch;

SegmentCache cache_of(uint16_t selector, uint64_t word) {
  uint8_t raw[8];
  emDescriptorBytes(word, raw);
  SegmentCache c{};
  if (!emUnpackDescriptor(raw, selector, &c)) c.selector = selector;
  return c;
}

uint64_t& shadow_of(uint16_t selector) {
  return (selector & 4) ? emTables.ldt_shadow[selector >> 3] : emTables.gdt_shadow[selector >> 3];
}

}  // namespace

bool emWriteWatchInstall(int segreg, uint32_t offset, uint32_t length) {
  const SegmentCache& guest = emSegs[segreg];
  const uint16_t host_selector = emShadowSel[segreg];
  // Masking off the RPL makes selectors 0 to 3 all count as null.
  if (watch.active || (host_selector & 0xfffc) == 0 || !emInSegment(guest, offset, length)) return false;
  const uint64_t saved = shadow_of(host_selector);
  SegmentCache writable = cache_of(host_selector, saved);
  if (!(writable.attr & EM_ATTR_S) || !emPresent(writable)) return false;
  writable.attr |= kWritable;
  if (PutDescriptor(writable) != 0) return false;
  // Recorded only once the writable descriptor is loaded, so a failed install leaves nothing to
  // restore.
  watch = WriteWatch{true, host_selector, saved, guest.base + offset, length};
  return true;
}

void emWriteWatchRestore() {
  if (!watch.active) return;
  watch.active = false;
  emInvalidateWrittenRange(watch.linear, watch.length);
  PutDescriptor(cache_of(watch.host_selector, watch.saved));
}

bool emWriteWatchActive() { return watch.active; }
