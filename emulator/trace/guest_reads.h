// Guest memory read for log lines (the kernel-debugger interface, the DOS
// call trace): through the checked segment access under the probe, so an
// unreadable byte leaves its CATCH_FAULT line with the operation's label and
// an empty field, and the line goes on.
#pragma once

#include <stdint.h>

#include "descriptors/segment_cache.h"

constexpr uint32_t EM_GUEST_STRING_MAX = 127;  // characters of a string read from the guest
constexpr uint32_t EM_GUEST_STRING_SIZE = EM_GUEST_STRING_MAX + 1;

// The segment a guest segment value names: value x 16 in real mode and in a
// virtual-8086 task, the selector's descriptor otherwise (read, not loaded;
// an unreadable entry raises general protection).
void emValueSegment(uint16_t value, SegmentCache* cache);
// The same under the probe labelled label: false when the selector cannot be read.
bool emReadValueSegment(uint16_t value, SegmentCache* cache, const char* label);

// length bytes at segment:offset into buffer under the probe labelled label;
// a fault zeroes the buffer. False on a fault.
bool emReadGuest(const SegmentCache& segment, uint32_t offset, uint32_t length, void* buffer, const char* label);
// The same through a segment value.
bool emReadGuestAt(uint16_t value, uint32_t offset, uint32_t length, void* buffer, const char* label);

// The NUL-terminated string at segment:offset, one byte at a time, at most
// EM_GUEST_STRING_MAX characters, under label; a fault leaves it empty. False
// on a fault.
constexpr const char* EM_STRING_LABEL = "Reading ASCIIZ String";
bool emReadGuestString(const SegmentCache& segment, uint32_t offset, char out[EM_GUEST_STRING_SIZE],
                       const char* label = EM_STRING_LABEL);
// The same through a segment value, whose selector is read under selector_label.
bool emReadGuestStringAt(uint16_t value, uint32_t offset, char out[EM_GUEST_STRING_SIZE], const char* selector_label);
