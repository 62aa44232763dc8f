/*
 * Checks guest memory ranges and copies between them and host buffers, turning faults into a false
 * result. A segment check applies presence and limits, then hands the linear range to the bounds
 * and page check. wnReadSegment and wnWriteSegment join that check to the copy and log a failure,
 * while wnCopyLinear copies without checking the range first.
 */
#include "guest_ranges.h"

#include "descriptors/host_form.h"
#include "exceptions/recovery.h"
#include "memory/linear_access.h"
#include "runtime/emlog.h"
#include "startup/em_state.h"

namespace {

constexpr uint64_t kPage = 4096;
constexpr uint32_t kPiece = 2048;  // what one linear access moves at most

bool paging_on() { return (emCR0 & EM_CR0_PE) && (emCR0 & EM_CR0_PG); }

struct PageCheck {
  uint64_t first, last;
  bool write;
};

void check_pages(void* arg) {
  const PageCheck& c = *static_cast<PageCheck*>(arg);
  // The counter is 64 bits wide, so stepping past a page at 0xfffff000 gives 0x100000000 and ends
  // the loop instead of wrapping to 0.
  for (uint64_t page = c.first; page <= c.last; page += kPage) emValidatePage(uint32_t(page), emCPL, c.write);
}

struct Copy {
  uint32_t linear;
  uint8_t* bytes;
  uint32_t length;
  bool write;
};

// Splits the copy into accesses of at most 2048 bytes: 5000 bytes go as 2048, 2048 and 904. If a
// later piece faults, the earlier ones stay moved.
void copy_pieces(void* arg) {
  Copy& c = *static_cast<Copy*>(arg);
  for (uint32_t done = 0; done < c.length;) {
    const uint32_t n = c.length - done < kPiece ? c.length - done : kPiece;
    emLinearAccess(c.linear + done, n, emCPL, c.write, c.bytes + done);
    done += n;
  }
}

}  // namespace

bool wnLinearRangeOk(uint64_t linear, uint64_t length, bool write) {
  if (length == 0) return true;
  // Subtracting from the top avoids the sum of linear and length, which could overflow.
  if (linear >= EM_GUEST_TOP || length > EM_GUEST_TOP - linear) return false;
  if (!paging_on()) return true;
  // Rounds the first and last byte down to their pages: 0x20 bytes at 0x1ff0 end at 0x200f and
  // touch pages 0x1000 and 0x2000.
  PageCheck c{linear & ~(kPage - 1), (linear + length - 1) & ~(kPage - 1), write};
  return emProbe(check_pages, &c);
}

bool wnSegmentRangeOk(const SegmentCache& segment, uint64_t offset, uint64_t length, bool write) {
  if (length == 0) return true;
  // lowest and highest are both inclusive; the early return for length 0 keeps the - 1 from
  // falling below offset.
  if (!emPresent(segment) || offset < segment.lowest || offset + length - 1 > segment.highest) return false;
  // The 64-bit offset makes the sum 64 bits wide, so a range beyond 4 GB is refused instead of
  // wrapping to low memory.
  return wnLinearRangeOk(segment.base + offset, length, write);
}

void wnRangeRefused(const char* label, uint64_t linear, uint64_t length) {
  emLog("%s: guest range %x length %x refused, nothing moved\n", label, uint32_t(linear), uint32_t(length));
}

bool wnCopyLinear(uint32_t linear, void* buffer, uint32_t length, bool write) {
  Copy c{linear, static_cast<uint8_t*>(buffer), length, write};
  return emProbe(copy_pieces, &c);
}

bool wnReadSegment(const SegmentCache& segment, uint32_t offset, void* buffer, uint32_t length, const char* label) {
  const uint64_t linear = uint64_t(segment.base) + offset;
  if (!wnSegmentRangeOk(segment, offset, length, false)) {
    wnRangeRefused(label, linear, length);
    return false;
  }
  // The range was checked just before, but the access can still fault, which is reported
  // separately from a refusal.
  if (wnCopyLinear(uint32_t(linear), buffer, length, false)) return true;
  emProbeCaught(label);
  return false;
}

bool wnWriteSegment(const SegmentCache& segment, uint32_t offset, const void* buffer, uint32_t length,
                    const char* label) {
  const uint64_t linear = uint64_t(segment.base) + offset;
  if (!wnSegmentRangeOk(segment, offset, length, true)) {
    wnRangeRefused(label, linear, length);
    return false;
  }
  if (wnCopyLinear(uint32_t(linear), const_cast<void*>(buffer), length, true)) return true;
  emProbeCaught(label);
  return false;
}
