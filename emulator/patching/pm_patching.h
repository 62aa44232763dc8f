// The patching of the Windows 3.x kernel's protected-mode code segments,
// handed over by the descriptor tables at the first use of each code
// selector.
#pragma once

#include <stdint.h>

#include "descriptors/segment_cache.h"
#include "windows_version.h"

// The language corrected by the segment's length first, then the list of the
// first PM segment entry of the segment's length that matches, written
// inside the segment. Selector 0x117F is left alone.
void PatchPMSegment(const SegmentCache& code);
