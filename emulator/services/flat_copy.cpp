#include "enhanced_mode.h"
#include "exceptions/recovery.h"
#include "guest_ranges.h"
#include "guest_registers.h"

namespace {

constexpr uint32_t kPiece = 256;

}  // namespace

// ECX bytes from linear ESI to linear EDI, as a memory move: overlapping
// ranges copy from the end when the destination lies above the source.
int wnMovFlat(DecodedInstruction*) {
  const EmEntryFrame& r = wnRegs();
  const uint32_t from = r.esi, to = r.edi, length = r.ecx;
  if (!wnLinearRangeOk(from, length, false)) {
    wnRangeRefused("wnMovFlat", from, length);
    return 0;
  }
  if (!wnLinearRangeOk(to, length, true)) {
    wnRangeRefused("wnMovFlat", to, length);
    return 0;
  }
  const bool backward = to > from && to - from < length;
  uint8_t piece[kPiece];
  for (uint32_t done = 0; done < length;) {
    const uint32_t n = length - done < kPiece ? length - done : kPiece;
    const uint32_t at = backward ? length - done - n : done;
    if (!wnCopyLinear(from + at, piece, n, false) || !wnCopyLinear(to + at, piece, n, true)) {
      emProbeCaught("wnMovFlat");
      return 0;
    }
    done += n;
  }
  return 0;
}
