// What the services for enhanced-mode Windows keep between calls.
#pragma once

#include <stdint.h>

#include "descriptors/segment_cache.h"

// A debug text line of the trace build (services 34 and 35).
constexpr uint32_t WN_DEBUG_LINE = 256;
struct WnDebugLine {
  char text[WN_DEBUG_LINE];
  uint32_t count;
};

struct WnServiceState {
  uint16_t restart_segment, restart_offset;  // the real-mode restart point (services 2 and 4)
  uint32_t fast_pm_initialised;              // service 9 loaded LDTR, TR and the scratch cache
  uint32_t fast_pm_switch;                   // the kernel's fast protected-mode switch is on
  uint32_t emu_rsvd;                         // the EMU_RSVD descriptors are set up (service 6)
  SegmentCache scratch;                      // ES, SS and DS of the fast switch (selector 0x4B)
  WnDebugLine lines[2];                      // AL's and DL's
};
extern WnServiceState wnState;

// The linear base of Windows' high VM area; 0 when cleared.
extern uint32_t WinHighVMBase;
