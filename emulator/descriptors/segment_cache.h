// The segment cache: what the emulator keeps of a loaded descriptor, one per
// segment register and for LDTR, TR and scratch descriptors. The decoder
// copies the CS cache into each decoded instruction and the checked segment
// access works on caches only, so this is the one form every part exchanges.
//
// Unpacked from a guest descriptor (8 bytes, little-endian words):
//   segments (S set): the 20-bit limit, scaled by 4096 plus 0xfff when G is
//     set; expand-down data (types 20-23): lowest = limit + 1, highest =
//     0xffffffff with B set, else 0xffff; other segments: lowest 0, highest
//     the limit, never above EM_SEGMENT_CAP;
//   system descriptors (TSS, LDT): lowest 0, highest the scaled limit;
//   gates: base the target selector, highest the entry offset, lowest the
//     parameter count (the low five bits of byte 4);
//   the invalid types (0, 8, 10, 13) do not unpack.
#pragma once

#include <stdint.h>

struct SegmentCache {
  uint16_t selector;
  uint8_t attr;   // descriptor byte 5: P, DPL, S, type
  uint8_t flags;  // bits 4-7: AVL, 0, D/B, G
  uint32_t base;
  uint32_t lowest;   // lowest valid offset
  uint32_t highest;  // highest valid offset
};
static_assert(sizeof(SegmentCache) == 16, "segment cache of 16 bytes");

constexpr uint8_t EM_ATTR_PRESENT = 0x80;
constexpr uint8_t EM_ATTR_S = 0x10;
constexpr uint8_t EM_ATTR_TYPE = 0x1f;  // S and the four type bits: the descriptor-type table's index
constexpr uint8_t EM_FLAG_AVL = 0x10, EM_FLAG_DB = 0x40, EM_FLAG_G = 0x80;
constexpr uint32_t EM_SEGMENT_CAP = 0xb0ffffff;  // guest segments end below the memory image

constexpr uint8_t emDPL(const SegmentCache& c) { return uint8_t((c.attr >> 5) & 3); }
constexpr bool emPresent(const SegmentCache& c) { return (c.attr & EM_ATTR_PRESENT) != 0; }
constexpr bool emBig(const SegmentCache& c) { return (c.flags & EM_FLAG_DB) != 0; }

// Real-mode (attr 0x93) and virtual-8086 (0xf3) segments: base = value x 16,
// offsets 0-0xffff, D and G clear; the trace build marks them with AVL.
constexpr uint8_t EM_ATTR_REAL_MODE = 0x93, EM_ATTR_V86 = 0xf3;
void emSetRealModeSegment(SegmentCache* cache, uint16_t value, uint8_t attr);

// Unpacks the 8 bytes of a descriptor into cache with its selector; false
// (cache untouched) for a type that does not unpack.
bool emUnpackDescriptor(const uint8_t raw[8], uint16_t selector, SegmentCache* cache);
// The reverse: expand-down data takes limit = lowest - 1, other segments
// highest capped at EM_SEGMENT_CAP, G stores the limit >> 12; system
// descriptors their highest offset; gates the selector, offset and count.
// False (raw all zeros) for a type that does not unpack.
bool emPackDescriptor(const SegmentCache& cache, uint8_t raw[8]);
// A descriptor's 8 bytes as one little-endian word, and back.
uint64_t emDescriptorWord(const uint8_t raw[8]);
void emDescriptorBytes(uint64_t word, uint8_t raw[8]);

// Expand-down data (types 20-23).
bool emExpandDown(const SegmentCache& cache);
