/*
 * Copies a zero-terminated guest string into a fixed buffer, one checked byte at a time.
 */
#include "guest_string.h"

#include "exceptions/recovery.h"
#include "memory/segment_access.h"

namespace {
constexpr uint32_t kGeneralProtection = 13;
}

void emReadGuestString(const SegmentCache& segment, uint32_t offset, char text[EM_GUEST_STRING_SIZE]) {
  uint32_t length = 0;
  text[0] = 0;
  emProbeCall("Reading ASCIIZ String", [&] {
    while (length < EM_GUEST_STRING_SIZE - 1) {
      char c;
      emSegmentAccess(segment, offset + length, 1, false, kGeneralProtection, &c);
      if (!c) break;
      text[length++] = c;
      // Terminated after every character, because a fault can end the loop at the next read.
      text[length] = 0;
    }
  });
}
