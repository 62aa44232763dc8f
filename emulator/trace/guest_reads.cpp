/*
 * Reads guest memory for callers that must carry on after a fault. A 16-bit segment value is first
 * turned into a local SegmentCache by the rule of the current CPU mode, then the bytes go through
 * emSegmentAccess. Both steps run inside emProbeCall, whose false result becomes zeroed or empty
 * output; emValueSegment alone has no probe, so its fault reaches the caller.
 */
#include "guest_reads.h"

#include "descriptors/guest_tables.h"
#include "exceptions/recovery.h"
#include "memory/segment_access.h"
#include "runtime/strings.h"
#include "startup/em_state.h"

namespace {
constexpr uint32_t kGeneralProtection = 13;
}  // namespace

void emValueSegment(uint16_t value, SegmentCache* cache) {
  if (emInRealMode()) emSetRealModeSegment(cache, value, EM_ATTR_REAL_MODE);
  else if (emInV86Task()) emSetRealModeSegment(cache, value, EM_ATTR_V86);
  else emReadSelector(value, kGeneralProtection, cache);
}

bool emReadValueSegment(uint16_t value, SegmentCache* cache, const char* label) {
  return emProbeCall(label, [&] { emValueSegment(value, cache); });
}

bool emReadGuest(const SegmentCache& segment, uint32_t offset, uint32_t length, void* buffer, const char* label) {
  if (emProbeCall(label, [&] { emSegmentAccess(segment, offset, length, false, kGeneralProtection, buffer); }))
    return true;
  emrt::memset(buffer, 0, length);
  return false;
}

bool emReadGuestAt(uint16_t value, uint32_t offset, uint32_t length, void* buffer, const char* label) {
  SegmentCache segment{};
  if (emReadValueSegment(value, &segment, label)) return emReadGuest(segment, offset, length, buffer, label);
  // The selector failed before emReadGuest could run, so the buffer has to be zeroed here as well.
  emrt::memset(buffer, 0, length);
  return false;
}

bool emReadGuestString(const SegmentCache& segment, uint32_t offset, char out[EM_GUEST_STRING_SIZE],
                       const char* label) {
  uint32_t n = 0;
  const bool read = emProbeCall(label, [&] {
    for (; n < EM_GUEST_STRING_MAX; ++n) {
      char c;
      emSegmentAccess(segment, offset + n, 1, false, kGeneralProtection, &c);
      if (!c) break;
      out[n] = c;
    }
  });
  // n outlives the probe to place the terminator. A fault at the sixth byte drops the five
  // characters already stored; 127 characters without a NUL leave n at 127, the last element.
  out[read ? n : 0] = 0;
  return read;
}

bool emReadGuestStringAt(uint16_t value, uint32_t offset, char out[EM_GUEST_STRING_SIZE], const char* selector_label) {
  SegmentCache segment{};
  out[0] = 0;
  if (!emReadValueSegment(value, &segment, selector_label)) return false;
  return emReadGuestString(segment, offset, out);
}
