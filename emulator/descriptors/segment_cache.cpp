/*
 * Converts between the 8 bytes of a descriptor and the SegmentCache form. The descriptor-type
 * table decides which of three layouts applies: gate, code or data segment, or system descriptor.
 * Unpacking turns base, limit and granularity into byte offsets, and packing reverses this, so
 * both functions must change together. The word helpers give the same bytes as one integer, which
 * can be compared with or stored in a shadow table.
 */
#include "segment_cache.h"

#include "descriptor_types.h"
#include "runtime/build_kind.h"

namespace {
constexpr uint8_t kExpandDownFirst = 20, kExpandDownLast = 23;
constexpr uint8_t kGateCount = 0x1f;
}  // namespace

void emSetRealModeSegment(SegmentCache* cache, uint16_t value, uint8_t attr) {
  cache->selector = value;
  cache->attr = attr;
  cache->flags = kTraceBuild ? EM_FLAG_AVL : 0;
  cache->base = uint32_t(value) << 4;
  cache->lowest = 0;
  cache->highest = 0xffff;
}

bool emExpandDown(const SegmentCache& c) {
  const uint8_t t = c.attr & EM_ATTR_TYPE;
  return t >= kExpandDownFirst && t <= kExpandDownLast;
}

bool emUnpackDescriptor(const uint8_t raw[8], uint16_t selector, SegmentCache* cache) {
  const uint8_t attr = raw[5];
  const DescriptorType& type = emDescriptorType(attr);
  if (type.dclass == EM_DCLASS_INVALID) return false;
  // Filled locally and copied out at the end, so the caller's cache is replaced as a whole.
  SegmentCache c{};
  c.selector = selector;
  c.attr = attr;
  c.flags = raw[6] & 0xf0;
  if (type.dclass == EM_DCLASS_GATE) {
    c.base = uint32_t(raw[2]) | uint32_t(raw[3]) << 8;
    // In a gate, byte 6 holds offset bits 16-23, so the flags taken from it above are really
    // offset bits 20-23. Packing a gate ignores flags and rebuilds the byte from highest.
    c.highest = uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[6]) << 16 | uint32_t(raw[7]) << 24;
    c.lowest = raw[4] & kGateCount;
    *cache = c;
    return true;
  }
  c.base = uint32_t(raw[2]) | uint32_t(raw[3]) << 8 | uint32_t(raw[4]) << 16 | uint32_t(raw[7]) << 24;
  uint32_t limit = uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[6] & 0x0f) << 16;
  if (c.flags & EM_FLAG_G) limit = limit << 12 | 0xfff;
  if (type.dclass == EM_DCLASS_SEGMENT && emExpandDown(c)) {
    // A 16-bit segment with limit 0xffff gets lowest 0x10000 above highest 0xffff, which is how a
    // cache expresses a segment without valid offsets.
    c.lowest = limit + 1;
    c.highest = (c.flags & EM_FLAG_DB) ? 0xffffffffu : 0xffffu;
  } else {
    c.lowest = 0;
    // A flat segment, limit 0xfffff with G set, scales to 0xffffffff and is cut to 0xb0ffffff.
    // System descriptors keep their full limit.
    c.highest = type.dclass == EM_DCLASS_SEGMENT && limit > EM_SEGMENT_CAP ? EM_SEGMENT_CAP : limit;
  }
  *cache = c;
  return true;
}

bool emPackDescriptor(const SegmentCache& c, uint8_t raw[8]) {
  for (int i = 0; i < 8; ++i) raw[i] = 0;
  const DescriptorType& type = emDescriptorType(c.attr);
  if (type.dclass == EM_DCLASS_INVALID) return false;
  raw[5] = c.attr;
  if (type.dclass == EM_DCLASS_GATE) {
    raw[0] = uint8_t(c.highest);
    raw[1] = uint8_t(c.highest >> 8);
    raw[2] = uint8_t(c.base);
    raw[3] = uint8_t(c.base >> 8);
    raw[4] = uint8_t(c.lowest & kGateCount);
    raw[6] = uint8_t(c.highest >> 16);
    raw[7] = uint8_t(c.highest >> 24);
    return true;
  }
  uint32_t limit = c.highest;
  if (type.dclass == EM_DCLASS_SEGMENT) limit = emExpandDown(c) ? c.lowest - 1 : (limit > EM_SEGMENT_CAP ? EM_SEGMENT_CAP : limit);
  // The low 12 bits are dropped here and come back as 0xfff on unpacking: 0xb0ffffff is stored as
  // 0xb0fff. A highest that does not end in 0xfff would therefore grow.
  if (c.flags & EM_FLAG_G) limit >>= 12;
  raw[0] = uint8_t(limit);
  raw[1] = uint8_t(limit >> 8);
  raw[2] = uint8_t(c.base);
  raw[3] = uint8_t(c.base >> 8);
  raw[4] = uint8_t(c.base >> 16);
  raw[6] = uint8_t((c.flags & 0xf0) | ((limit >> 16) & 0x0f));
  raw[7] = uint8_t(c.base >> 24);
  return true;
}

uint64_t emDescriptorWord(const uint8_t raw[8]) {
  uint64_t w = 0;
  for (int i = 7; i >= 0; --i) w = w << 8 | raw[i];
  return w;
}

void emDescriptorBytes(uint64_t word, uint8_t raw[8]) {
  for (int i = 0; i < 8; ++i) raw[i] = uint8_t(word >> (8 * i));
}
