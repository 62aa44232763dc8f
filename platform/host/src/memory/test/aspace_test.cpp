// The simulated address space keeps disjoint regions as mmap would.
#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "memory/aspace.h"

namespace {

using hk::AddressSpace;

struct Expect {
  uint32_t start, length;
  int prot;
  uint32_t offset;
};

// The size is asserted before the loop, so a wrong count leaves the function before got[i] could
// be indexed past its end. The calling test still runs on.
void check(const AddressSpace& as, std::vector<Expect> want) {
  const auto& got = as.regions();
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].start, want[i].start) << i;
    EXPECT_EQ(got[i].length, want[i].length) << i;
    EXPECT_EQ(got[i].prot, want[i].prot) << i;
    EXPECT_EQ(got[i].offset, want[i].offset) << i;
    // F_GETFD fails on a closed descriptor, so this catches a split or a copy that left a piece
    // without an open one.
    EXPECT_GE(fcntl(got[i].fd, F_GETFD), 0) << "each piece holds the file " << i;
  }
}

int file() { return open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(AddressSpace, MapUnmapProtectSplitRegions) {
  AddressSpace as;
  ASSERT_EQ(as.map(0x10000, 0x4000, 3, 0x11, file(), 0x1000), 0);
  ASSERT_EQ(as.map(0x20000, 0x1000, 1, 0x11, file(), 0), 0);
  // A hole in the middle splits the first region; file offsets follow.
  ASSERT_EQ(as.unmap(0x11000, 0x1000), 0);
  // The second piece starts 0x2000 into the region, so its offset is 0x1000 + 0x2000 = 0x3000.
  check(as, {{0x10000, 0x1000, 3, 0x1000}, {0x12000, 0x2000, 3, 0x3000}, {0x20000, 0x1000, 1, 0}});
  // Protection of part of a region.
  ASSERT_EQ(as.protect(0x13000, 0x1000, 1), 0);
  check(as, {{0x10000, 0x1000, 3, 0x1000}, {0x12000, 0x1000, 3, 0x3000}, {0x13000, 0x1000, 1, 0x4000},
             {0x20000, 0x1000, 1, 0}});
  // A new fixed mapping replaces what it covers.
  ASSERT_EQ(as.map(0x12000, 0x10000, 7, 0x11, file(), 0), 0);
  // The new range ends at 0x22000, so it swallows both pieces from 0x12000 on and the region at
  // 0x20000.
  check(as, {{0x10000, 0x1000, 3, 0x1000}, {0x12000, 0x10000, 7, 0}});

  AddressSpace child;
  child.copy_from(as);
  // Clearing the source first shows that the child's descriptors stay open without it.
  as.clear();
  check(child, {{0x10000, 0x1000, 3, 0x1000}, {0x12000, 0x10000, 7, 0}});
}

TEST(AddressSpace, RefusesBadRanges) {
  AddressSpace as;
  struct Case {
    const char* what;
    uint32_t start, length, offset;
    int error;
  } cases[] = {
      {"unaligned start", 0x10001, 0x1000, 0, EINVAL},
      {"unaligned length", 0x10000, 0x1001, 0, EINVAL},
      {"unaligned offset", 0x10000, 0x1000, 0x10, EINVAL},
      {"empty", 0x10000, 0, 0, EINVAL},
      {"into the kernel", 0xBFFFF000, 0x2000, 0, EINVAL},
  };
  // The last case ends at 0xC0001000, one page past the user range.
  for (const Case& c : cases) EXPECT_EQ(as.map(c.start, c.length, 3, 0x11, file(), c.offset), c.error) << c.what;
  EXPECT_TRUE(as.regions().empty());
  ASSERT_EQ(as.map(0x10000, 0x1000, 3, 0x11, file(), 0), 0);
  // The second page, at 0x11000, has no region.
  EXPECT_EQ(as.protect(0x10000, 0x2000, 1), ENOMEM);  // partly unmapped
}

}  // namespace
