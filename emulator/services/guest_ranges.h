// The guest memory the services write and copy: a range the guest names is
// checked whole before any byte moves, since a service never faults the
// guest. A range is good when it lies, in 64 bits, inside its segment's
// limits and below the memory image and, with paging on, every page of it
// passes the guest's page check for the access.
#pragma once

#include <stdint.h>

#include "descriptors/segment_cache.h"

// [linear, linear + length) below the memory image, each page valid.
bool wnLinearRangeOk(uint64_t linear, uint64_t length, bool write);
// offset .. offset + length - 1 of a present segment, then its linear range.
bool wnSegmentRangeOk(const SegmentCache& segment, uint64_t offset, uint64_t length, bool write);
// The refusal's line (both builds): "<label>: guest range %x length %x refused, nothing moved\n".
void wnRangeRefused(const char* label, uint64_t linear, uint64_t length);

// Moves length bytes between buffer and a checked linear range; false when
// a page fault met on the way stopped it (the guest sees no fault).
bool wnCopyLinear(uint32_t linear, void* buffer, uint32_t length, bool write);
// Reads a checked segment range; false (logged with label) when the range
// is refused or a fault stops the read.
bool wnReadSegment(const SegmentCache& segment, uint32_t offset, void* buffer, uint32_t length, const char* label);
// Writes a checked segment range; false (logged with label, nothing written)
// when the range is refused.
bool wnWriteSegment(const SegmentCache& segment, uint32_t offset, const void* buffer, uint32_t length,
                    const char* label);
