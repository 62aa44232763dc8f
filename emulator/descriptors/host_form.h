// What of a guest descriptor may stand in the host's GDT and LDT: code and
// data segments only (system descriptors and gates stay emulated), each
// reaching nothing at or above the memory image (base + highest offset
// computed in 64 bits), in a form the module accepts.
#pragma once

#include <stdint.h>

#include "segment_cache.h"

constexpr uint64_t EM_GUEST_TOP = 0xb1000000;  // the memory image; guest linear memory lies below

// Turns a guest code or data segment into its host form: a base at or above
// EM_GUEST_TOP gives an empty segment (data: an empty expand-down segment;
// code: not present); a segment reaching EM_GUEST_TOP ends just below it; an
// expand-down segment that reaches it becomes expand-up over its valid
// offsets, capped the same way. Granularity follows the size, rounded down to
// whole pages. False for anything that is not a code or data segment.
bool emHostSegment(SegmentCache* cache);

// The end of a packed descriptor's segment (base + highest offset, 64 bits),
// as the module computes it; empty is set for an expand-down segment without
// valid offsets.
uint64_t emDescriptorReach(const uint8_t raw[8], bool* empty);

// What the emulator writes itself through the LDT alias, where the module's
// own check does not look: an empty or not-present entry, or a present code
// or data segment of DPL 2 or 3 that ends below EM_GUEST_TOP.
bool emAliasMayWrite(const uint8_t raw[8]);
