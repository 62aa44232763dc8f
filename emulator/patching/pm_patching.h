// What the descriptor tables need of the protected-mode code patching: the
// patch state (1 once the Windows 3.x kernel is patched, 2 while Windows
// 95/98 runs) and the hand-over of a code segment at its first use. Until
// the Windows kernels are identified the image patches nothing; the test
// layer records each segment handed over.
#pragma once

#include <stdint.h>

#include "descriptors/segment_cache.h"

constexpr uint32_t EM_PATCH_WIN3 = 1, EM_PATCH_WIN95 = 2;
extern uint32_t emPatchState;

void PatchPMSegment(const SegmentCache& code);
