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

bool emUnpackDescriptor(const uint8_t raw[8], uint16_t selector, SegmentCache* cache) {
  const uint8_t attr = raw[5];
  const DescriptorType& type = emDescriptorType(attr);
  if (type.dclass == EM_DCLASS_INVALID) return false;
  SegmentCache c{};
  c.selector = selector;
  c.attr = attr;
  c.flags = raw[6] & 0xf0;
  if (type.dclass == EM_DCLASS_GATE) {
    c.base = uint32_t(raw[2]) | uint32_t(raw[3]) << 8;
    c.highest = uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[6]) << 16 | uint32_t(raw[7]) << 24;
    c.lowest = raw[4] & kGateCount;
    *cache = c;
    return true;
  }
  c.base = uint32_t(raw[2]) | uint32_t(raw[3]) << 8 | uint32_t(raw[4]) << 16 | uint32_t(raw[7]) << 24;
  uint32_t limit = uint32_t(raw[0]) | uint32_t(raw[1]) << 8 | uint32_t(raw[6] & 0x0f) << 16;
  if (c.flags & EM_FLAG_G) limit = limit << 12 | 0xfff;
  const uint8_t t = attr & EM_ATTR_TYPE;
  if (type.dclass == EM_DCLASS_SEGMENT && t >= kExpandDownFirst && t <= kExpandDownLast) {
    c.lowest = limit + 1;
    c.highest = (c.flags & EM_FLAG_DB) ? 0xffffffffu : 0xffffu;
  } else {
    c.lowest = 0;
    c.highest = type.dclass == EM_DCLASS_SEGMENT && limit > EM_SEGMENT_CAP ? EM_SEGMENT_CAP : limit;
  }
  *cache = c;
  return true;
}
