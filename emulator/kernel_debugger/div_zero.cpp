// wdbDefineDivZero: the IOS and NDIS segments whose divide instructions the
// fault dispatch skips.
#include "dispatch/div_zero_ranges.h"
#include "reported_segment.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "runtime/strings.h"
#include "segment_notices.h"

namespace {

constexpr ReportLabels kLabels{"Reading Device Params Structure", "Loading DeviceName String Selector", nullptr};

void log_range(const char* head, const ReportedSegment& r, const DivZeroRange& range) {
  // Release builds still set the ranges; only this report is dropped.
  if (!kTraceBuild) return;
  emLog("%s: Device Name: %s\n", head, r.device);
  emLog("\tLogical Segment         %4x\n", r.info.logical_segment);
  emLog("\tBase                    %8x\n", range.start);
  emLog("\tEnd                    %4x\n", range.end);
}

void set_range(DivZeroRange* range, const ReportedSegment& r) {
  *range = DivZeroRange{r.info.relocation, r.info.relocation + r.info.length};
  log_range("wdbDefineDivZero", r, *range);
}

}  // namespace

void wdbDefineDivZero(uint8_t type_id) {
  // Leaves before the report is read when the VxD bit is clear.
  if (!(type_id & WDB_VXD_SEGMENT)) return;
  ReportedSegment r;
  wdbReadReport(kLabels, false, &r);
  const bool ndis = emrt::strcmp(r.device, "NDIS") == 0, ios = emrt::strcmp(r.device, "IOS") == 0;
  if (ndis) log_range("A wdbDefineDivZero", r, DivZeroRange{r.info.relocation, r.info.relocation + r.info.length});
  // Selectors with a non-zero RPL set no range, though an NDIS one has been logged by then.
  if (r.info.actual_selector & 3) return;
  const uint16_t segment = r.info.logical_segment;
  if (ios && segment == 3) {
    set_range(&IOSDivZeroRange, r);
  } else if (ndis && segment == 1) {
    set_range(&NDISStallDivZeroRange, r);
  } else if (ndis && segment == 6) {
    // Segment 7 wins over segment 6 in either order. If 6 comes first, its range is cleared when 7
    // arrives; if 7 comes first, range 2 has a non-zero start and 6 is ignored. A start of 0
    // therefore means that no range is set.
    if (NDISCompDelayDivZeroRange2.start == 0) set_range(&NDISCompDelayDivZeroRange1, r);
  } else if (ndis && segment == 7) {
    set_range(&NDISCompDelayDivZeroRange2, r);
    NDISCompDelayDivZeroRange1 = DivZeroRange{};
  }
}
