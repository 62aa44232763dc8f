// The image's heap: brk, sbrk, mmap and munmap on one break between the end
// of the zero data and EndEmBrkP, checked in 64 bits; the allocator on it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "image_fixture.h"
#include "runtime/emlog.h"
#include "runtime/heap.h"
#include "runtime/malloc.h"
#include "runtime/syscalls.h"

namespace {


// Opens the log after the base SetUp, because a refused brk writes a line there that the first
// test reads back.
class HeapTest : public fixture::Emulator {
 protected:
  void SetUp() override {
    Emulator::SetUp();
    ASSERT_TRUE(emLogOpen(log_path().c_str()));
    floor = fixture::heap_floor();
    limit = EndEmBrkP;
  }
  // The heap runs from floor up to but not including limit: a break of limit - 1 is accepted and
  // limit itself is refused.
  uint32_t floor = 0, limit = 0;
};

// Widens a 32-bit image address to a host pointer; going through uintptr_t fills the upper half
// with zeros.
void* at(uint32_t address) { return reinterpret_cast<void*>(uintptr_t(address)); }

TEST_F(HeapTest, BrkTakesTheHeapBelowItsLimit) {
  const struct {
    const char* what;
    int64_t offset_from_floor;  // or, when at_limit, from EndEmBrkP
    bool at_limit;
    bool accepted;
  } cases[] = {
      {"the floor itself", 0, false, true},
      {"inside", 0x1000, false, true},
      {"one below the limit", -1, true, true},
      {"the limit", 0, true, false},
      {"above the limit", 1, true, false},
      {"one below the floor", -1, false, false},
      {"address 0", -int64_t(0x7fffffff), false, false},
  };
  // Each case starts again from floor + 0x100, a value no target equals, so a refusal that moved
  // the break would show.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(emrt::brk(floor + 0x100), 0);
    int64_t target = (c.at_limit ? int64_t(limit) : int64_t(floor)) + c.offset_from_floor;
    // For a floor below 0x7fffffff the "address 0" offset gives a negative target; clamping makes
    // it 0 instead of letting the cast wrap it to a high address.
    if (target < 0) target = 0;
    emrt::em_errno = 0;
    int r = emrt::brk(uint32_t(target));
    if (c.accepted) {
      EXPECT_EQ(r, 0);
      EXPECT_EQ(emrt::currentBreak(), uint32_t(target));
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_EQ(emrt::em_errno, emrt::EM_ENOMEM);
      EXPECT_EQ(emrt::currentBreak(), floor + 0x100) << "a failure leaves the break";
    }
  }
  char line[128];
  // This is the line of the case "the limit": the requested break equals limit there, so limit is
  // printed twice.
  snprintf(line, sizeof line, "brk fails: &end=%x, EndEmBrkP=%x, emNewSBrk=%x\n", floor, limit, limit);
  EXPECT_NE(log_text().find(line), std::string::npos) << "the failure line is logged and flushed";
}

TEST_F(HeapTest, SbrkMovesTheBreakBothWaysWithinTheHeap) {
  // sbrk answers the break as it was before the move, so the break goes from floor to +0x100, to
  // +0x200, and back by 0x80 to +0x180.
  EXPECT_EQ(emrt::sbrk(0x100), at(floor));
  EXPECT_EQ(emrt::sbrk(0x100), at(floor + 0x100));
  EXPECT_EQ(emrt::sbrk(-0x80), at(floor + 0x200));
  EXPECT_EQ(emrt::currentBreak(), floor + 0x180);
  // From floor + 0x180, a step of -0x181 lands one byte below the floor and the second step lands
  // exactly on limit, which is already outside. The two extreme steps must not wrap in 32 bits to
  // an address that looks valid.
  const struct {
    const char* what;
    int32_t increment;
  } refused[] = {
      {"below the floor", -0x181},
      {"to the limit", int32_t(limit - (floor + 0x180))},
      {"a step of -2 GB", INT32_MIN},
      {"a step of almost 2 GB", INT32_MAX},
  };
  for (const auto& c : refused) {
    emrt::em_errno = 0;
    EXPECT_EQ(emrt::sbrk(c.increment), emrt::EM_MAP_FAILED) << c.what;
    EXPECT_EQ(emrt::em_errno, emrt::EM_ENOMEM) << c.what;
    EXPECT_EQ(emrt::currentBreak(), floor + 0x180) << c.what;
  }
}

// sbrkGrow takes its size as unsigned. Read as signed, 0xffffffff would be a step of -1 and give
// heap back; from floor + 0x40 the size 0xffffff00 would wrap to floor - 0xc0. Both must fail with
// the break unmoved.
TEST_F(HeapTest, TheAllocatorsEntryOnlyGrowsAndNeverWraps) {
  EXPECT_EQ(emrt::sbrkGrow(0x40), at(floor));
  for (uint32_t size : {0x80000000u, 0xffffffffu, 0xffffff00u, limit - floor}) {
    emrt::em_errno = 0;
    EXPECT_EQ(emrt::sbrkGrow(size), emrt::EM_MAP_FAILED) << std::hex << size;
    EXPECT_EQ(emrt::em_errno, emrt::EM_ENOMEM);
    EXPECT_EQ(emrt::currentBreak(), floor + 0x40);
  }
}

TEST_F(HeapTest, MmapServesOnlyAnonymousPrivateRequestsWithoutAnAddress) {
  const int kAnon = emrt::EM_MAP_PRIVATE | emrt::EM_MAP_ANONYMOUS;
  const struct {
    const char* what;
    void* addr;
    uint32_t length;
    int flags, fd;
    int error;  // 0: served
  } cases[] = {
      {"anonymous private", nullptr, 0x1000, kAnon, -1, 0},
      {"with an address", at(floor + 0x10000), 0x1000, kAnon, -1, emrt::EM_EINVAL},
      {"with a descriptor", nullptr, 0x1000, kAnon, 3, emrt::EM_EINVAL},
      {"without MAP_ANONYMOUS", nullptr, 0x1000, emrt::EM_MAP_PRIVATE, -1, emrt::EM_EINVAL},
      {"without MAP_PRIVATE", nullptr, 0x1000, emrt::EM_MAP_ANONYMOUS, -1, emrt::EM_EINVAL},
      {"2 GB, not a step back", nullptr, 0x80000000u, kAnon, -1, emrt::EM_ENOMEM},
      {"4 GB - 1, no wrap", nullptr, 0xffffffffu, kAnon, -1, emrt::EM_ENOMEM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Read anew for each case, since the served request moves the break by its length and the
    // refused ones must leave it there.
    uint32_t before = emrt::currentBreak();
    emrt::em_errno = 0;
    void* p = emrt::mmap(c.addr, c.length, 3, c.flags, c.fd, 0);
    if (!c.error) {
      // A served mapping begins at the old break, and the break then moves up by exactly the
      // length.
      EXPECT_EQ(p, at(before));
      EXPECT_EQ(emrt::currentBreak(), before + c.length);
    } else {
      EXPECT_EQ(p, emrt::EM_MAP_FAILED);
      EXPECT_EQ(emrt::em_errno, c.error);
      EXPECT_EQ(emrt::currentBreak(), before);
    }
  }
}

TEST_F(HeapTest, MunmapGivesBackOnlyARegionOfTheHeapEndingAtTheBreak) {
  const int kAnon = emrt::EM_MAP_PRIVATE | emrt::EM_MAP_ANONYMOUS;
  void* a = emrt::mmap(nullptr, 0x1000, 3, kAnon, -1, 0);
  void* b = emrt::mmap(nullptr, 0x2000, 3, kAnon, -1, 0);
  // a and b lie one after the other and b ends at top, so b alone can be given back at first.
  uint32_t top = emrt::currentBreak();
  // The third region starts below floor yet its end is exactly top; the fourth starts above top
  // and its 32-bit end, top + 0x1000 - 0x1000, wraps to top. A check of the end address alone
  // would accept both.
  const struct {
    const char* what;
    void* addr;
    uint32_t length;
  } unchanged[] = {
      {"a region that does not end at the break", a, 0x1000},
      {"past the break", b, 0x3000},
      {"below the heap, wrapping to the break", at(floor - 0x1000), top - (floor - 0x1000)},
      {"a length wrapping round to the break", at(top + 0x1000), uint32_t(-0x1000)},
  };
  for (const auto& c : unchanged) {
    // munmap answers 0 even when it gives nothing back, so the break is what tells the cases
    // apart.
    EXPECT_EQ(emrt::munmap(c.addr, c.length), 0) << c.what;
    EXPECT_EQ(emrt::currentBreak(), top) << c.what;
  }
  EXPECT_EQ(emrt::munmap(b, 0x2000), 0);
  EXPECT_EQ(emrt::currentBreak(), uint32_t(uintptr_t(b)));
}

TEST_F(HeapTest, AllocatorReusesAndMergesFreedBlocks) {
  char* a = static_cast<char*>(emrt::malloc(100));
  char* b = static_cast<char*>(emrt::malloc(200));
  char* c = static_cast<char*>(emrt::malloc(300));
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(uintptr_t(a) % 8, 0u);
  EXPECT_LT(a, b);
  EXPECT_LT(b, c);
  for (int i = 0; i < 100; ++i) a[i] = char(i);
  // b is freed between two blocks in use, so a request of 150 finds the 200-byte hole before the
  // heap has to grow.
  emrt::free(b);
  EXPECT_EQ(emrt::malloc(150), b) << "first fit takes the freed block";
  // With a and b both free, 300 bytes fit at a only if the two became one block, as neither was
  // asked for with that size. c stays allocated above them throughout.
  emrt::free(a);
  emrt::free(b);
  uint32_t before = emrt::currentBreak();
  char* merged = static_cast<char*>(emrt::malloc(300));
  EXPECT_EQ(merged, a) << "the two neighbours merged";
  EXPECT_EQ(emrt::currentBreak(), before) << "no growth for a block the free list holds";
  emrt::free(merged);
  emrt::free(c);
}

TEST_F(HeapTest, LargeBlocksComeFromMmapAndGiveTheBreakBack) {
  uint32_t before = emrt::currentBreak();
  void* big = emrt::malloc(emrt::EM_MMAP_THRESHOLD * 2);
  ASSERT_NE(big, nullptr);
  // Strictly greater, because the break moves by more than the bytes asked for.
  EXPECT_GT(emrt::currentBreak(), before + emrt::EM_MMAP_THRESHOLD * 2);
  emrt::free(big);
  EXPECT_EQ(emrt::currentBreak(), before) << "freed at the break, the break goes back";
  EXPECT_EQ(emrt::malloc(limit - floor), nullptr) << "more than the heap: no block";
  // Close to 4 GB, where adding any bookkeeping of 16 bytes or more would wrap the 32-bit size to
  // a small one; the request must fail and leave the break alone.
  EXPECT_EQ(emrt::malloc(0xfffffff0u), nullptr);
  EXPECT_EQ(emrt::currentBreak(), before);
}

}  // namespace
