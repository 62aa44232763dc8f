/*
 * Fits guest segments under EM_GUEST_TOP and judges packed descriptors against the same bound.
 * emHostSegment edits an unpacked cache, shrinking it or handing it to make_empty when nothing
 * usable is left. emAliasMayWrite works on the 8 raw bytes instead and relies on emDescriptorReach
 * for the segment's end.
 */
#include "host_form.h"

namespace {

constexpr uint8_t kTypeCode = 0x08, kTypeExpandDown = 0x04, kTypeWritable = 0x02;
constexpr uint32_t kByteGranularMax = 0xfffff;
constexpr uint32_t kPage = 0x1000;

// With D/B and G cleared, the data form packs as limit 0xffff (lowest - 1) under a 16-bit top of
// 0xffff, so no offset remains. Code has no expand-down form and is emptied by dropping the
// present bit.
void make_empty(SegmentCache* c) {
  c->base = 0;
  c->flags &= uint8_t(~(EM_FLAG_DB | EM_FLAG_G));
  if (c->attr & kTypeCode) {
    c->attr &= uint8_t(~EM_ATTR_PRESENT);
    c->lowest = c->highest = 0;
    return;
  }
  // Expand-down 16-bit with limit 0xffff: no offset is valid.
  c->attr = uint8_t((c->attr & (EM_ATTR_PRESENT | 0x60 | EM_ATTR_S | kTypeWritable | 0x01)) | kTypeExpandDown);
  c->lowest = 0x10000;
  c->highest = 0xffff;
}

}  // namespace

bool emHostSegment(SegmentCache* c) {
  if (!(c->attr & EM_ATTR_S)) return false;
  if (c->base >= EM_GUEST_TOP) {
    make_empty(c);
    return true;
  }
  const uint64_t top = EM_GUEST_TOP - 1 - c->base;  // the highest offset allowed
  if (emExpandDown(*c)) {
    if (c->highest <= top) return true;
    c->attr &= uint8_t(~kTypeExpandDown);
    if (c->lowest > top) {
      make_empty(c);
      return true;
    }
    c->lowest = 0;
  }
  if (c->highest > top) c->highest = uint32_t(top);
  if (c->highest > kByteGranularMax) {
    c->flags |= EM_FLAG_G;
    // A page-granular limit must end on a page boundary. Base 0xb0000800 caps highest at 0xfff7ff,
    // which rounds down to 0xffefff; rounding up would cross EM_GUEST_TOP.
    c->highest = uint32_t(((uint64_t(c->highest) + 1) / kPage) * kPage - 1);
  } else {
    c->flags &= uint8_t(~EM_FLAG_G);
  }
  return true;
}

uint64_t emDescriptorReach(const uint8_t raw[8], bool* empty) {
  const uint32_t base = uint32_t(raw[2]) | uint32_t(raw[3]) << 8 | uint32_t(raw[4]) << 16 | uint32_t(raw[7]) << 24;
  uint32_t limit = uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[6] & 0x0f) << 16;
  if (raw[6] & EM_FLAG_G) limit = limit << 12 | 0xfff;
  *empty = false;
  const bool expand_down = (raw[5] & (EM_ATTR_S | kTypeCode | kTypeExpandDown)) == (EM_ATTR_S | kTypeExpandDown);
  if (!expand_down) return uint64_t(base) + limit;
  const uint32_t top = (raw[6] & EM_FLAG_DB) ? 0xffffffffu : 0xffffu;
  // Valid offsets start at limit + 1, so a limit at the top leaves none.
  if (limit >= top) {
    *empty = true;
    return 0;
  }
  return uint64_t(base) + top;
}

bool emAliasMayWrite(const uint8_t raw[8]) {
  const uint8_t attr = raw[5];
  if (!(attr & EM_ATTR_PRESENT)) return true;
  if (!(attr & EM_ATTR_S) || ((attr >> 5) & 3) < 2) return false;
  bool empty;
  const uint64_t reach = emDescriptorReach(raw, &empty);
  return empty || reach < EM_GUEST_TOP;
}
