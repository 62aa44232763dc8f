// The code ranges of the known divide-error cases of Windows 95/98 VxDs,
// written when the IOS and NDIS segments are reported through the
// kernel-debugger interface and read by the fault dispatch, which skips a
// divide that faults inside one. Each is [start, end); start 0 is
// unknown and skipped. All are zero at start-up.
#pragma once

#include <stdint.h>

struct DivZeroRange {
  uint32_t start, end;
};

extern DivZeroRange IOSDivZeroRange;           // IOS logical segment 3: skipped, nothing else
extern DivZeroRange NDISStallDivZeroRange;     // NDIS logical segment 1: EAX = 0
extern DivZeroRange NDISCompDelayDivZeroRange1;  // NDIS logical segment 6: EAX = 1
extern DivZeroRange NDISCompDelayDivZeroRange2;  // NDIS logical segment 7: ECX = 1
