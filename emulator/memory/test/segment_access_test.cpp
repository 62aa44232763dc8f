// The checked segment access: presence, type by direction, the range with
// its wrap, both builds' execute-only rule, the instruction fetch's rights,
// and the guest's page tables while paging is on.
#include <gtest/gtest.h>

#include <cstring>

#include "guest_fixture.h"
#include "memory/linear_access.h"
#include "memory/segment_access.h"
#include "runtime/build_kind.h"
#include "script_host.h"
#include "startup/em_state.h"

namespace {

using fixture::kDataBase;
using fixture::raised_by;
using fixture::segment;
constexpr int kOk = fixture::kNoException, kGP = 13;

class SegmentAccess : public fixture::Guest {
 protected:
  int access(const SegmentCache& c, uint32_t offset, uint32_t length, bool write) {
    uint8_t buffer[8] = {};
    return raised_by([&] { emSegmentAccess(c, offset, length, write, kGP, buffer); });
  }
};

TEST_F(SegmentAccess, TypeDirectionAndRange) {
  const int xo_read = kTraceBuild ? kOk : kGP;
  const struct {
    const char* what;
    uint8_t attr;
    uint32_t lowest, highest;
    uint32_t offset, length;
    bool write;
    int result;
  } rows[] = {
      {"read-only data, read", 0x91, 0, 0xffff, 0x10, 4, false, kOk},
      {"read-only data, write", 0x91, 0, 0xffff, 0x10, 4, true, kGP},
      {"writable data, write", 0x93, 0, 0xffff, 0x10, 4, true, kOk},
      {"a word at 0xffff of a 64 KB segment", 0x93, 0, 0xffff, 0xffff, 2, false, kGP},
      {"the last byte of it", 0x93, 0, 0xffff, 0xffff, 1, false, kOk},
      {"no wrap past 4 GB", 0x93, 0, 0xffffffff, 0xfffffffe, 4, false, kGP},
      {"expand-down, above its lowest offset", 0x97, 0x1000, 0xffff, 0x1000, 4, true, kOk},
      {"expand-down, below it", 0x97, 0x1000, 0xffff, 0x0fff, 2, false, kGP},
      {"read-only expand-down, write", 0x95, 0x1000, 0xffff, 0x2000, 2, true, kGP},
      {"readable code, read", 0x9b, 0, 0xffff, 0x10, 4, false, kOk},
      {"readable code, write", 0x9b, 0, 0xffff, 0x10, 4, true, kGP},
      {"conforming readable code, read", 0x9f, 0, 0xffff, 0x10, 4, false, kOk},
      {"execute-only code, read in its range", 0x99, 0, 0xffff, 0x10, 4, false, xo_read},
      {"execute-only code, read out of its range", 0x99, 0, 0xffff, 0xfffe, 4, false, kGP},
      {"execute-only code, write", 0x99, 0, 0xffff, 0x10, 4, true, kGP},
      {"conforming execute-only code", 0x9d, 0, 0xffff, 0x10, 4, false, kGP},
      {"a system descriptor", 0x82, 0, 0xffff, 0x10, 4, false, kGP},
      {"not present", 0x13, 0, 0xffff, 0x10, 4, false, kGP},
  };
  for (const auto& r : rows) {
    const SegmentCache c = segment(0x10, r.attr, kDataBase, r.highest, false, r.lowest);
    EXPECT_EQ(access(c, r.offset, r.length, r.write), r.result) << r.what;
  }
}

TEST_F(SegmentAccess, ReadsAndWritesLandAtBasePlusOffset) {
  const SegmentCache c = segment(0x10, 0x93, kDataBase, 0xffff, false);
  uint32_t v = 0x12345678;
  ASSERT_EQ(raised_by([&] { emSegmentAccess(c, 0x20, 4, true, kGP, &v); }), kOk);
  EXPECT_EQ(std::memcmp(&script::host().memory[kDataBase + 0x20], &v, 4), 0);
  uint32_t back = 0;
  ASSERT_EQ(raised_by([&] { emSegmentAccess(c, 0x20, 4, false, kGP, &back); }), kOk);
  EXPECT_EQ(back, v);
}

TEST_F(SegmentAccess, AFetchNeedsPresenceAndRangeOnly) {
  uint8_t b;
  const SegmentCache xo = segment(0x08, 0x99, kDataBase, 0xff, false);
  EXPECT_EQ(raised_by([&] { emSegmentFetch(xo, 0x10, 1, &b); }), kOk) << "execute-only code is fetched";
  EXPECT_EQ(raised_by([&] { emSegmentFetch(xo, 0x100, 1, &b); }), kGP);
  SegmentCache absent = xo;
  absent.attr = 0x19;
  EXPECT_EQ(raised_by([&] { emSegmentFetch(absent, 0x10, 1, &b); }), kGP);
}

// Paging: one directory at 0x10000, one table at 0x11000 mapping linear
// 0x40000-0x40fff (present, user, writable) and 0x41000 (not present).
TEST_F(SegmentAccess, PagingChecksEveryPageTheAccessTouches) {
  auto entry = [](uint32_t physical, uint32_t value) { std::memcpy(&script::host().memory[physical], &value, 4); };
  emCR0 |= EM_CR0_PE | EM_CR0_PG;
  emCR3 = 0x10000;
  entry(0x10000, 0x11000 | 0x7);
  entry(0x11000 + 0x40 * 4, 0x40000 | 0x7);
  entry(0x11000 + 0x41 * 4, 0);
  const SegmentCache c = segment(0x10, 0x93, 0, 0xffffffff, true);
  emCR2 = 0;
  EXPECT_EQ(access(c, 0x40ffc, 4, true), kOk);
  uint32_t pte;
  std::memcpy(&pte, &script::host().memory[0x11000 + 0x40 * 4], 4);
  EXPECT_EQ(pte & 0x60, 0x60u) << "accessed and dirty";
  EXPECT_EQ(access(c, 0x40ffe, 4, false), 14) << "the second page is not present";
  EXPECT_EQ(emCR2, 0x40ffeu + 2) << "CR2 names the page that failed";
  EXPECT_EQ(emRaisedError, 0u);
  script::host().memory[0x40ffe] = 0x5a;
  EXPECT_EQ(access(c, 0x40ffe, 4, true), 14);
  EXPECT_EQ(script::host().memory[0x40ffe], 0x5a) << "both pages validated before a byte moves";
  emCPL = 3;
  entry(0x11000 + 0x40 * 4, 0x40000 | 0x5);  // read-only for the user
  EXPECT_EQ(access(c, 0x40100, 2, true), 14);
  EXPECT_EQ(emRaisedError, 7u) << "present, write, user";
}

// What the guest names never reaches past its memory: the linear range below
// the memory image in 64 bits, table entries inside guest physical memory,
// all ones beyond guest memory with paging off. The test layer aborts on any
// byte outside its buffer, so a stray access cannot pass unseen.
TEST_F(SegmentAccess, GuestAddressesStayInsideGuestMemory) {
  const uint32_t size = uint32_t(script::host().memory.size());
  emGuestMemorySize = size;
  const SegmentCache flat = segment(0x10, 0x93, 0, 0xffffffff, true);
  const SegmentCache high = segment(0x10, 0x93, 0xb0fff000, 0xffff, false);
  EXPECT_EQ(access(flat, 0xb0fffffe, 2, false), kOk) << "the last word below the image";
  EXPECT_EQ(access(flat, 0xb0fffffe, 4, false), kGP) << "reaching the image";
  EXPECT_EQ(access(high, 0x0ffe, 2, false), kOk);
  EXPECT_EQ(access(high, 0x1000, 1, true), kGP) << "base + offset at the image, inside the segment's limit";
  uint32_t v = 0;
  ASSERT_EQ(raised_by([&] { emSegmentAccess(flat, size - 2, 4, false, kGP, &v); }), kOk);
  EXPECT_EQ(v >> 16, 0xffffu) << "beyond guest memory: all ones";
  v = 0x11223344;
  ASSERT_EQ(raised_by([&] { emSegmentAccess(flat, size - 2, 4, true, kGP, &v); }), kOk);
  EXPECT_EQ(script::host().memory[size - 1], 0x33) << "the part inside is written, the rest dropped";
  EXPECT_EQ(raised_by([&] { emLinearAccess(0xfffffffe, 4, 0, false, &v); }), kGP) << "no wrap";
  // Paging: a directory frame outside guest memory reads as not present.
  emCR0 |= EM_CR0_PE | EM_CR0_PG;
  emCR3 = 0xb0000000;
  EXPECT_EQ(access(flat, 0x1000, 4, false), 14);
  EXPECT_EQ(emRaisedError, 0u);
  emCR3 = 0x10000;
  const uint32_t pde = 0x7f000000 | 0x7;  // a table beyond guest memory
  std::memcpy(&script::host().memory[0x10000], &pde, 4);
  EXPECT_EQ(access(flat, 0x1000, 4, false), 14);
}

}  // namespace
