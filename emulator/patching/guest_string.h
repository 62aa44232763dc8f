// A text the guest names (a module name): read one byte at a time through
// the checked segment access under the fault catcher, at most 127
// characters; what was read before a fault is kept.
#pragma once

#include <stdint.h>

#include "descriptors/segment_cache.h"

constexpr uint32_t EM_GUEST_STRING_SIZE = 128;

void emReadGuestString(const SegmentCache& segment, uint32_t offset, char text[EM_GUEST_STRING_SIZE]);
