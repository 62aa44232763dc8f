// The checked segment access: what the processor checks of a segment before
// a data access (presence, type and range on the segment's cache), then the
// linear access at base + offset with the guest's privilege for the page
// checks. A failed check raises the guest's exception (vector, error 0).
#pragma once

#include <stdint.h>

#include "descriptors/segment_cache.h"

// lowest <= offset and offset + length - 1 <= highest, without wrap, and
// base + offset + length - 1 below the memory image (all in 64 bits).
bool emInSegment(const SegmentCache& cache, uint32_t offset, uint32_t length);

// A data read or write of length bytes (at most 4095) at offset. Types
// (attribute & 0x1e): read-only data and readable code refuse writes;
// writable data takes both; execute-only code refuses every access in the
// release build and, in the trace build, writes and reads outside its range;
// conforming execute-only code and system descriptors refuse all.
void emSegmentAccess(const SegmentCache& cache, uint32_t offset, uint32_t length, bool write, uint32_t vector,
                     void* buffer);

// An instruction fetch: presence and range only (a code segment is fetched
// from whatever its read rights), general protection 0 otherwise.
void emSegmentFetch(const SegmentCache& cache, uint32_t offset, uint32_t length, void* buffer);
