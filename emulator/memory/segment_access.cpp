/*
 * Checks an access against the cached segment before it reaches linear memory. Data accesses pass
 * presence, type and range, instruction fetches only presence and range; both then go to
 * emLinearAccess, which does the page checks at the guest's CPL. emInSegment can also be called
 * alone, as a test that raises nothing.
 */
#include "segment_access.h"

#include "descriptors/host_form.h"
#include "exceptions/recovery.h"
#include "linear_access.h"
#include "runtime/build_kind.h"
#include "startup/em_state.h"

namespace {

constexpr uint32_t kGeneralProtection = 13;

enum : uint8_t {
  kReadOnlyData = 16, kWritableData = 18, kReadOnlyDown = 20, kWritableDown = 22,
  kExecuteOnly = 24, kReadableCode = 26, kConformingExecuteOnly = 28, kConformingReadable = 30,
};

// Whether the type lets this access through before the range check.
bool type_allows(uint8_t attr, bool write) {
  // The mask drops bit 0, the accessed bit, so that a type matches whether or not it is set.
  switch (attr & 0x1e) {
    case kReadOnlyData: case kReadOnlyDown: case kReadableCode: case kConformingReadable: return !write;
    case kWritableData: case kWritableDown: return true;
    case kExecuteOnly: return kTraceBuild && !write;
    default: return false;
  }
}

}  // namespace

bool emInSegment(const SegmentCache& cache, uint32_t offset, uint32_t length) {
  // In 64 bits the end can't wrap: offset 0xffffffff with length 2 ends at 0x100000000 and is
  // refused. A length of 0 is checked like one byte.
  const uint64_t end = uint64_t(offset) + (length ? length - 1 : 0);
  // The linear range too: wholly below the memory image, whatever the cache says.
  return offset >= cache.lowest && end <= cache.highest && uint64_t(cache.base) + end < EM_GUEST_TOP;
}

void emSegmentAccess(const SegmentCache& cache, uint32_t offset, uint32_t length, bool write, uint32_t vector,
                     void* buffer) {
  if (!emPresent(cache) || !type_allows(cache.attr, write) || !emInSegment(cache, offset, length))
    emRaiseException(vector, 0);
  // The sum fits 32 bits because emInSegment has bounded it below EM_GUEST_TOP.
  emLinearAccess(cache.base + offset, length, emCPL, write, buffer);
}

void emSegmentFetch(const SegmentCache& cache, uint32_t offset, uint32_t length, void* buffer) {
  if (!emPresent(cache) || !emInSegment(cache, offset, length)) emRaiseException(kGeneralProtection, 0);
  emLinearAccess(cache.base + offset, length, emCPL, false, buffer);
}
