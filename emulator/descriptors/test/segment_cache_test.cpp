// Unpacking and packing descriptors by class, and the host form of a guest
// segment: the cap below the memory image, empty segments, expand-down
// segments that reach it.
#include <gtest/gtest.h>

#include <cstring>

#include "descriptor_fixture.h"
#include "descriptors/host_form.h"
#include "descriptors/segment_cache.h"

namespace {

using fixture::descriptor;
using fixture::gate;

// The cache starts zeroed, and its contents do not tell whether unpacking worked; a caller that
// needs to know passes ok.
SegmentCache unpack(uint64_t d, bool* ok = nullptr) {
  uint8_t raw[8];
  std::memcpy(raw, &d, 8);
  SegmentCache c{};
  const bool unpacked = emUnpackDescriptor(raw, 0x10, &c);
  if (ok) *ok = unpacked;
  return c;
}

// The result of emPackDescriptor is dropped here. A failed pack is still visible, because it is
// expected to leave eight zero bytes, as the test of the invalid types checks.
uint64_t pack(const SegmentCache& c) {
  uint8_t raw[8];
  emPackDescriptor(c, raw);
  uint64_t d;
  std::memcpy(&d, raw, 8);
  return d;
}

// For segments, lowest and highest are the valid offsets, both included. Expand-down turns the
// limit round: 0x0fff gives 0x1000 to 0xffff, and a page-granular 0x10 means 0x10fff, so the
// offsets start at 0x11000. Gates reuse the fields: base is the target selector, lowest the
// parameter count and highest the offset.
TEST(SegmentCacheTest, UnpackAndPackByClass) {
  const struct {
    const char* what;
    uint64_t d;
    uint32_t base, lowest, highest;
    uint64_t packed;  // 0: the descriptor itself
  } rows[] = {
      {"byte-granular data", descriptor(0x12345, 0xffff, 0x93), 0x12345, 0, 0xffff, 0},
      {"page-granular code", descriptor(0x1000, 0xff, 0x9b, 0xc0), 0x1000, 0, 0xfffff, 0},
      {"16-bit expand-down", descriptor(0x20000, 0x0fff, 0x97), 0x20000, 0x1000, 0xffff, 0},
      {"32-bit expand-down, page granular", descriptor(0, 0x00010, 0x97, 0xc0), 0, 0x11000, 0xffffffff, 0},
      {"4 GB is capped", descriptor(0, 0xfffff, 0x93, 0xc0), 0, 0, 0xb0ffffff, descriptor(0, 0xb0fff, 0x93, 0xc0)},
      {"a TSS keeps its limit", descriptor(0x30000, 0x67, 0x89), 0x30000, 0, 0x67, 0},
      {"an LDT descriptor", descriptor(0x31000, 0xffff, 0x82), 0x31000, 0, 0xffff, 0},
      {"a call gate with 2 parameters", gate(0x08, 0x00123456, 0xec, 2), 0x08, 2, 0x00123456, 0},
      {"an interrupt gate", gate(0x10, 0x80001000, 0x8e), 0x10, 0, 0x80001000, 0},
  };
  for (const auto& r : rows) {
    bool ok;
    const SegmentCache c = unpack(r.d, &ok);
    ASSERT_TRUE(ok) << r.what;
    EXPECT_EQ(c.base, r.base) << r.what;
    EXPECT_EQ(c.lowest, r.lowest) << r.what;
    EXPECT_EQ(c.highest, r.highest) << r.what;
    EXPECT_EQ(c.selector, 0x10) << r.what;
    // Packing restores the descriptor bit for bit except in the 4 GB row: unpacking has already
    // cut its end to 0xb0ffffff, so the limit comes back as 0xb0fff pages.
    EXPECT_EQ(pack(c), r.packed ? r.packed : r.d) << r.what;
  }
}

TEST(SegmentCacheTest, TheInvalidTypesDoNotUnpackOrPack) {
  // Present system descriptors of types 0, 8, 0xa and 0xd, which the x86 architecture reserves.
  for (uint8_t type : {0x80, 0x88, 0x8a, 0x8d}) {
    bool ok;
    unpack(descriptor(0x1000, 0xfff, type), &ok);
    EXPECT_FALSE(ok) << int(type);
    // Built by hand, since a failed unpack gives no cache to pack.
    SegmentCache c{0x10, type, 0, 0x1000, 0, 0xfff};
    uint8_t raw[8];
    EXPECT_FALSE(emPackDescriptor(c, raw));
    EXPECT_EQ(pack(c), 0u);
  }
}

// Placing caps the addresses and leaves the DPL alone. Base 0x80000800 has 0x30fff800 bytes below
// 0xb1000000, which is 0x30fff whole pages and so the limit 0x30ffe. A byte-granular segment is
// cut exactly: 0xb0ffffff - 0xb0ff1000 = 0xefff. Data above the cap becomes an expand-down segment
// without valid offsets; code has no expand-down form, so it loses its present bit instead (0x9b
// to 0x1b).
TEST(HostFormTest, SegmentsEndBelowTheMemoryImage) {
  const struct {
    const char* what;
    uint64_t d;
    bool placed;
    uint64_t host;  // the packed host form
  } rows[] = {
      {"base 0xb0000000, 4 GB: ends at 0xb0ffffff", descriptor(0xb0000000, 0xfffff, 0x93, 0xc0), true,
       descriptor(0xb0000000, 0x00fff, 0x93, 0xc0)},
      {"base 0x80000000, 4 GB", descriptor(0x80000000, 0xfffff, 0x93, 0xc0), true,
       descriptor(0x80000000, 0x30fff, 0x93, 0xc0)},
      {"base 0x80000800 rounds down to whole pages", descriptor(0x80000800, 0xfffff, 0x93, 0xc0), true,
       descriptor(0x80000800, 0x30ffe, 0x93, 0xc0)},
      {"base 0xb8000000: an empty data segment", descriptor(0xb8000000, 0xffff, 0x93), true,
       descriptor(0, 0xffff, 0x97)},
      {"base 0xb8000000: code not present", descriptor(0xb8000000, 0xffff, 0x9b), true, descriptor(0, 0, 0x1b)},
      {"a 64 KB segment ending at 0xb1000fff is cut", descriptor(0xb0ff1000, 0xffff, 0x93), true,
       descriptor(0xb0ff1000, 0xefff, 0x93)},
      {"a 32-bit expand-down stack becomes expand-up", descriptor(0x100000, 0x00010, 0x97, 0xc0), true,
       descriptor(0x100000, 0xb0eff, 0x93, 0xc0)},
      {"a 16-bit expand-down segment far below stays", descriptor(0x20000, 0x0fff, 0x97), true,
       descriptor(0x20000, 0x0fff, 0x97)},
      {"a small segment stays byte granular", descriptor(0x1000, 0xfff, 0x93), true, descriptor(0x1000, 0xfff, 0x93)},
      {"a call gate is not placed", gate(0x08, 0x00100000, 0xec), false, 0},
      {"a TSS is not placed", descriptor(0x30000, 0x67, 0x89), false, 0},
  };
  for (const auto& r : rows) {
    SegmentCache c = unpack(r.d);
    // The cache is rewritten in place, so packing it afterwards gives the host form.
    ASSERT_EQ(emHostSegment(&c), r.placed) << r.what;
    if (!r.placed) continue;
    const uint64_t host = pack(c);
    EXPECT_EQ(host, r.host) << r.what << std::hex << " got " << host;
    uint8_t raw[8];
    std::memcpy(raw, &host, 8);
    bool empty;
    const uint64_t reach = emDescriptorReach(raw, &empty);
    // raw[5] is the access byte and 0x80 its present bit. An entry passes if it has no valid
    // offset, ends below the image, or is not present and so cannot be used for an access.
    EXPECT_TRUE(empty || reach < EM_GUEST_TOP || !(raw[5] & 0x80)) << r.what;
  }
}

// Type, DPL and reach must all fit. The pair at 0xb0ff0000 marks the border: limit 0xffff ends at
// 0xb0ffffff and passes, while 0x10000 touches 0xb1000000 and fails. The 32-bit expand-down
// segment runs up to 4 GB; the empty one passes in spite of its base 0xb8000000, as it covers no
// address.
TEST(HostFormTest, WhatTheAliasWrites) {
  const struct {
    const char* what;
    uint64_t d;
    bool allowed;
  } rows[] = {
      {"an empty entry", 0, true},
      {"DPL 3 data", descriptor(0x1000, 0xffff, 0xf3), true},
      {"DPL 2 code", descriptor(0x1000, 0xffff, 0xdb), true},
      {"DPL 1 data", descriptor(0x1000, 0xffff, 0xb3), false},
      {"DPL 0 code", descriptor(0x1000, 0xffff, 0x9b), false},
      {"a call gate", gate(0x08, 0x1000, 0xec), false},
      {"a call gate with offset bit 20 (the AVL place) set", gate(0x08, 0x00100000, 0xec), false},
      {"a TSS", descriptor(0x30000, 0x67, 0xe9), false},
      {"reaching 0xb1000000", descriptor(0xb0ff0000, 0x10000, 0xf3), false},
      {"ending at 0xb0ffffff", descriptor(0xb0ff0000, 0xffff, 0xf3), true},
      {"a 32-bit expand-down segment", descriptor(0, 0x10, 0xf7, 0xc0), false},
      {"an empty expand-down segment", descriptor(0xb8000000, 0xffff, 0xf7), true},
  };
  for (const auto& r : rows) {
    uint8_t raw[8];
    std::memcpy(raw, &r.d, 8);
    EXPECT_EQ(emAliasMayWrite(raw), r.allowed) << r.what;
  }
}

}  // namespace
