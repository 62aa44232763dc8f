// The page-mapping flushes and the high VM base: the ranges each service
// has the module unmap (page numbers and counts in 64 bits, clipped to the
// guest's linear space), the bases service 46 takes and refuses, and the
// flush of the high VM area only with a base set.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "paging/tlb.h"
#include "runtime/build_kind.h"
#include "service_fixture.h"
#include "services/high_vm_base.h"
#include "trace/trace_mask.h"

namespace {

using Flushes = std::vector<std::array<uint32_t, 2>>;

class PageFlushTest : public fixture::Services {
 protected:
  // The LOAD_PTES unmappings so far: page-aligned address, pages.
  Flushes flushes() const {
    Flushes out;
    // Requests with a1 of 0 are left out; the range length is in bytes and is turned into pages
    // here.
    for (const fixture::Request& r : requests_of(LOAD_PTES))
      if (r.a1) out.push_back({r.range[0], r.range[1] / 4096});
    return out;
  }
};

TEST_F(PageFlushTest, OnePageAtEdx) {
  struct Row {
    uint32_t edx;
    Flushes want;
  };
  // Guest linear space ends at 0xb1000000: the page at 0xb0fff000 is the last one flushed, and an
  // address at or past the end yields no request.
  const Row rows[] = {
      {0x12345678, {{0x12345000, 1}}},
      {0xb0fff123, {{0xb0fff000, 1}}},
      {0xb1000000, {}},
      {0xfffff000, {}},
  };
  for (const Row& r : rows) {
    requests.clear();
    frame().edx = r.edx;
    call(41);
    EXPECT_EQ(flushes(), r.want) << std::hex << r.edx;
  }
}

TEST_F(PageFlushTest, DiscardedPagesFromTheStackArguments) {
  struct Row {
    uint32_t first, count;
    Flushes want;
  };
  const Row rows[] = {
      {0x100, 4, {{0x100000, 4}}},
      {0xb0fff, 5, {{0xb0fff000, 1}}},               // clipped at the memory image
      {0x100000, 1, {}},                              // page 0x100000 lies at 4 GB, not at 0
      {0, 0xffffffff, {{0, 0xb1000}}},                // the count clipped
      {0x10, 0, {}},
  };
  emTraceMask = EM_TRACE_W9X_MM;
  // The arguments start at EBP + 8, behind the saved EBP and the return address, hence 0x108
  // below.
  frame().ebp = 0x100;
  for (const Row& r : rows) {
    requests.clear();
    const uint32_t args[4] = {r.first, r.count, 0x33, 0x44};
    std::memcpy(guestLinear(fixture::kStackBase + 0x108), args, sizeof args);
    call(40);
    EXPECT_EQ(flushes(), r.want) << std::hex << r.first << " " << r.count;
  }
  EXPECT_EQ(new_log().find("wnPageDiscardPages(100,4,33,44)\n") != std::string::npos, kTraceBuild);
  requests.clear();
  // 0xfff8 + 8 = 0x10000 puts the arguments past a 64 KB stack, so reading them faults and nothing
  // may be flushed.
  frame().ebp = 0xfff8;
  call(40);
  EXPECT_TRUE(flushes().empty());
  EXPECT_NE(new_log().find("CATCH_FAULT:Exception caught wnPageDiscardPages.\n"), std::string::npos);
}

TEST_F(PageFlushTest, HighVmBaseTakesOnlyBasesWithinGuestMemory) {
  struct Row {
    uint32_t megabytes;
    bool taken;
    uint32_t base;
  };
  // EAX comes in as megabytes and goes back as bytes, while the stored base lies 4 MB lower: 0x800
  // gives 0x7fc00000. Values below 4 would make that negative, and 0xb10 is already the end of
  // guest memory. 0x1000 shifted left by 20 is 0 in 32 bits, so the range must be checked before
  // the shift.
  const Row rows[] = {
      {0, false, 0},       {3, false, 0},          {4, true, 0},         {0x800, true, 0x7fc00000},
      {0xb0f, true, 0xb0b00000}, {0xb10, false, 0}, {0xfff, false, 0},   {0x1000, false, 0},
      {0xfffff, false, 0},
  };
  for (const Row& r : rows) {
    // A marker no row produces, so a refused base is seen to leave the old one in place.
    WinHighVMBase = 0x12345678;
    requests.clear();
    frame().eax = r.megabytes;
    const size_t logged = new_log().size();
    call(46);
    if (r.taken) {
      EXPECT_EQ(frame().eax, r.megabytes << 20) << r.megabytes;
      EXPECT_EQ(WinHighVMBase, r.base) << r.megabytes;
      ASSERT_EQ(requests_of(SET_WIN_HIGHVMBASE).size(), 1u) << r.megabytes;
      EXPECT_EQ(requests_of(SET_WIN_HIGHVMBASE)[0].a1, r.base);
    } else {
      EXPECT_EQ(frame().eax, r.megabytes);
      EXPECT_EQ(WinHighVMBase, 0x12345678u) << r.megabytes;
      EXPECT_TRUE(requests.empty()) << r.megabytes;
      EXPECT_NE(new_log().find("wnSetWinHighVMBase: refused high VM base", logged), std::string::npos);
    }
  }
  answers[SET_WIN_HIGHVMBASE] = -1;
  frame().eax = 0x800;
  call(46);
  EXPECT_NE(new_log().find("vxlCall: wnSetWinHighVMBase: FAILED SET_WIN_HIGHVMBASE\n"), std::string::npos);
}

TEST_F(PageFlushTest, TheHighVmAreaIsFlushedOnlyWithABase) {
  call(45);
  call(43);
  // Without a base service 45 adds nothing; service 43 still flushes its low area of 0x110 pages,
  // which is 1 MB and 64 KB.
  EXPECT_EQ(flushes(), (Flushes{{0, 0x110}}));
  frame().eax = 0x800;
  call(46);
  requests.clear();
  call(45);
  call(43);
  // The high area runs from the base to the end of guest memory: 0x7fc00 + 0x31400 = 0xb1000
  // pages. Service 45 flushes it alone, service 43 after the low area.
  EXPECT_EQ(flushes(), (Flushes{{0x7fc00000, 0x31400}, {0, 0x110}, {0x7fc00000, 0x31400}}));
  requests.clear();
  // Clearing must reach the module as well as the variable, and afterwards service 45 has nothing
  // to flush again.
  ClearWinHighVMBase();
  EXPECT_EQ(WinHighVMBase, 0u);
  ASSERT_EQ(requests_of(SET_WIN_HIGHVMBASE).size(), 1u);
  EXPECT_EQ(requests_of(SET_WIN_HIGHVMBASE)[0].a1, 0u);
  requests.clear();
  call(45);
  EXPECT_TRUE(flushes().empty());
  answers[SET_WIN_HIGHVMBASE] = -1;
  ClearWinHighVMBase();
  EXPECT_NE(new_log().find("vxlCall: ClearWinHighVMBase: FAILED SET_WIN_HIGHVMBASE\n"), std::string::npos);
}

TEST_F(PageFlushTest, ServiceFortyFourFlushesTheWholeCache) {
  // The whole flush is counted once in emTLBFlushes and sends no unmapping request to the module.
  emTLBFlushes = 0;
  call(44);
  EXPECT_EQ(emTLBFlushes, 1u);
  EXPECT_TRUE(flushes().empty());
}

}  // namespace
