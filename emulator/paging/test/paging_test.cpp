// The flushes of host mappings (the LOAD_PTES blocks and their clipping), the
// paging switch (WIN_PAGE), and the walks of the guest's page tables for the
// emulator's own use, on page tables in the test's guest memory.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "descriptors/test/descriptor_fixture.h"
#include "host/host_layer.h"
#include "paging/page_tables.h"
#include "paging/pagedir_dump.h"
#include "paging/set_paging.h"
#include "paging/tlb.h"
#include "script_host.h"
#include "startup/em_state.h"
#include "trace/symbols.h"

namespace {

// The directory and the table are adjacent pages, so one memset of 0x2000 bytes in SetUp clears
// both. kMemory is the end of guest memory that the range checks are tested against.
constexpr uint32_t kDirectory = 0x80000, kTable = 0x81000, kMemory = 0x100000;

struct Sent {
  uint32_t command, a1, a2, a3;
  std::vector<uint32_t> range;  // the LOAD_PTES range read at a1
};

// Starts each test with PE and PG set and CR3 at an empty directory, without going through
// SetPaging, so sent begins empty. The scripted host records each module call in sent and returns
// answer, which a test sets to -1 to make the calls fail.
class PagingTest : public fixture::Guest {
 protected:
  void SetUp() override {
    Guest::SetUp();
    emParams.vxlsysfd = 7;
    emGuestMemorySize = kMemory;
    emTLBFlushes = 0;
    protected_mode(true);
    emCR0 |= EM_CR0_PG;
    emCR3 = kDirectory;
    std::memset(guestPhysical(kDirectory), 0, 0x2000);
    script::host().answer = [this](sysCallT& c) -> int32_t {
      Sent s{c.command, c.a1, c.a2, c.a3, {}};
      if (c.command == LOAD_PTES && c.a1) {
        // The range is copied during the call because a1 points to a local of unmap, which no
        // longer exists once the flush has returned.
        const uint32_t* r = reinterpret_cast<const uint32_t*>(uintptr_t(c.a1));
        s.range = {r[0], r[1]};
      }
      sent.push_back(s);
      return answer;
    };
  }
  // Linear 0x400000 + page x 4096 mapped to frame (directory entry 1, one table).
  void map(uint32_t page, uint32_t frame, uint32_t bits = 0x7) {
    // Every call writes the same directory entry, so page must stay below 1024. Page 5 has its
    // entry at 0x81014. The default bits include the present bit; 0x6 leaves it out.
    const uint32_t pde = kTable | 0x7;
    std::memcpy(guestPhysical(kDirectory + 4), &pde, 4);
    const uint32_t pte = frame | bits;
    std::memcpy(guestPhysical(kTable + page * 4), &pte, 4);
  }
  std::vector<Sent> sent;
  int32_t answer = 0;
};

TEST_F(PagingTest, FlushMappingSendsTheClippedRange) {
  struct Case {
    const char* what;
    uint32_t address, pages;
    std::optional<std::vector<uint32_t>> range;
  };
  // The ends follow from clipping at 0xb1000000. 0x100000 pages are 4 GB, so from 0x1000 the range
  // is cut to 0xb0fff000 bytes. Four pages from 0xb0ffe000 would end at 0xb1002000, and two of
  // them remain. A nullopt range means that no call may be sent.
  const Case cases[] = {
      {"INVLPG's one page", 0x12345678, 1, std::vector<uint32_t>{0x12345000, 0x1000}},
      {"pages x 4096 past 32 bits", 0x1000, 0x100000, std::vector<uint32_t>{0x1000, 0xb0fff000}},
      {"reaching the memory image", 0xb0ffe123, 4, std::vector<uint32_t>{0xb0ffe000, 0x2000}},
      {"inside the memory image", 0xb1000000, 1, std::nullopt},
      {"the emulator's pages", 0xbf000000, 0x10, std::nullopt},
      {"no pages", 0x5000, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    sent.clear();
    FlushMapping(c.address, c.pages);
    if (!c.range) {
      EXPECT_TRUE(sent.empty()) << c.what;
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.what;
    EXPECT_EQ(sent[0].command, uint32_t(LOAD_PTES)) << c.what;
    EXPECT_EQ(sent[0].a2, 1u) << c.what << ": unmap";
    EXPECT_EQ(sent[0].a3, 0u) << c.what << ": the current context";
    EXPECT_EQ(sent[0].range, *c.range) << c.what;
  }
}

TEST_F(PagingTest, FlushContextMappingNamesItsContextAndFailuresAreLogged) {
  // Both flushes must log the failure and return; the second call arriving shows that the emulator
  // was not ended.
  answer = -1;
  FlushContextMapping(0x42, 0x10000, 2);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].a3, 0x42u);
  EXPECT_EQ(sent[0].range, (std::vector<uint32_t>{0x10000, 0x2000}));
  FlushMapping(0x20000, 1);
  EXPECT_EQ(sent.size(), 2u) << "a failed unmap is not fatal";
  const std::string log = log_text();
  EXPECT_NE(log.find("FlushContextMapping: Error unmapping address 10000, numPages = 2, context = 42\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("FlushMapping: Error unmapping address 20000, numPages = 1\n"), std::string::npos) << log;
}

TEST_F(PagingTest, FlushTlbSendsTheFullFlushOnlyWhilePaging) {
  FlushTLB();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].command, uint32_t(LOAD_PTES));
  EXPECT_EQ(sent[0].a1, 0u) << "no range";
  EXPECT_EQ(sent[0].a2, 0xffffffffu);
  EXPECT_EQ(sent[0].a3, 0u);
  // The counter is raised before PG is tested, so the second call counts although it sends
  // nothing.
  emCR0 &= ~EM_CR0_PG;
  FlushTLB();
  EXPECT_EQ(sent.size(), 1u) << "paging off: no guest page is mapped";
  EXPECT_EQ(emTLBFlushes, 2u) << "both calls counted";
}

TEST_F(PagingTest, SetPagingSendsWinPage) {
  // Low bits are set on purpose: the module must get the directory 0x23000, not the raw CR3 value.
  emCR3 = 0x23456;
  // One symbol is registered so that the test can tell paging on, which keeps it, from paging off,
  // which clears it.
  ASSERT_TRUE(emAddSym("VMM", 0x1000, 0x28, 0));
  SetPaging(true);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].command, uint32_t(WIN_PAGE));
  EXPECT_EQ(sent[0].a1, 1u);
  EXPECT_EQ(sent[0].a2, 0u) << "no Windows 95/98";
  EXPECT_EQ(sent[0].a3, 0x23000u);
  EXPECT_EQ(sent[1].command, uint32_t(SET_WIN_DSPVIRTBASE)) << "Windows 3.x: display memory tracked";
  EXPECT_EQ(sent[1].a1, 0x4a0000u);
  EXPECT_EQ(emSymbolCount(), 1u) << "paging on keeps the symbols";
  SetPaging(false);
  // Paging on made two calls and paging off adds three, so entries 2 to 4 belong to the second
  // switch, in the order SetPaging makes them.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[2].command, uint32_t(WIN_PAGE));
  EXPECT_EQ(sent[2].a1, 0u);
  EXPECT_EQ(sent[3].command, uint32_t(SET_WIN_DSPVIRTBASE)) << "paging off stops the tracking";
  EXPECT_EQ(sent[3].a1, 0u);
  EXPECT_EQ(sent[4].command, uint32_t(SET_WIN_HIGHVMBASE)) << "paging off clears the high VM base";
  EXPECT_EQ(sent[4].a1, 0u);
  EXPECT_EQ(emSymbolCount(), 0u) << "paging off clears the symbol table";
  fixture::expect_in_order(log_text(), std::vector<std::string>{"SetPaging 1\n", "SetPaging 0\n"});
}

TEST_F(PagingTest, VaddrToWinPteFindsTheTableEntry) {
  // 0x405123 splits into directory index 1, table index 5 and offset 0x123, so its entry is 20
  // bytes into the table. 0x805123 picks directory entry 2, which SetUp left zero.
  map(5, 0x30000);
  EXPECT_EQ(VaddrToWinPTE(0x405123), reinterpret_cast<uint32_t*>(guestPhysical(kTable + 5 * 4)));
  EXPECT_EQ(VaddrToWinPTE(0x805123), nullptr) << "directory entry 2 not present";
  EXPECT_NE(log_text().find("VaddrToWinPTE: addr=805123 not present, pde=0\n"), std::string::npos);
  emCR0 &= ~EM_CR0_PG;
  EXPECT_EQ(VaddrToWinPTE(0x405123), nullptr) << "paging off";
}

TEST_F(PagingTest, LinToWinPhysWalksThePagesOfTheRange) {
  // Pages 0 and 1 have adjacent frames, while page 2 breaks the run. Page 4's frame lies inside
  // guest memory, so only its missing present bit can refuse it.
  map(0, 0x30000);
  map(1, 0x31000);
  map(2, 0x50000);
  map(3, 0x53000);
  map(4, 0x52000, 0x6);  // not present
  struct Case {
    const char* what;
    uint32_t address, length;
    uint32_t physical;  // 0: no result
    const char* line;
  };
  // The first range ends at 0x403fff, the last byte of page 3, so page 4 is not looked at. The
  // second ends at 0x40100f and needs frame 0x31000 to follow 0x30000. The last ends at 0x4047ff
  // and so reaches page 4.
  const Case cases[] = {
      {"inside one page (the next not present)", 0x403010, 0xff0, 0x53010, nullptr},
      {"two contiguous pages", 0x400ff0, 0x20, 0x30ff0, nullptr},
      {"not contiguous", 0x401ff0, 0x20, 0, "emLinToWinPhys(401ff0, 20): not contiguous at 402000\n"},
      {"base page not present", 0x404000, 4, 0, "emLinToWinPhys(404000, 4): invalid base page\n"},
      {"a later page not present", 0x403800, 0x1000, 0, "emLinToWinPhys(403800, 1000): invalid page for 404000\n"},
  };
  for (const Case& c : cases) {
    uint8_t* result = emLinToWinPhys(c.address, c.length);
    EXPECT_EQ(result, c.physical ? guestPhysical(c.physical) : nullptr) << c.what;
    if (c.line) {
      EXPECT_NE(log_text().find(c.line), std::string::npos) << c.what << "\n" << log_text();
    }
  }
  emCR0 &= ~EM_CR0_PG;
  EXPECT_EQ(emLinToWinPhys(0x12345, 0x10), guestLinear(0x12345)) << "paging off: the address itself";
}

TEST_F(PagingTest, PhysicalCopyStaysInsideGuestMemory) {
  std::memset(guestPhysical(0x1000), 0x11, 16);
  std::memset(guestPhysical(0x2000), 0x22, 16);
  EXPECT_TRUE(emPhysCopy(0x2000, 0x1000, 16));
  EXPECT_EQ(*guestPhysical(0x200f), 0x11);
  // Filled again so that the 0x11 bytes of the successful copy are gone before the refused ones
  // are checked.
  std::memset(guestPhysical(0x2000), 0x22, 16);
  // The source runs from 0xffff8 to 0x100008, eight bytes past the end.
  EXPECT_FALSE(emPhysCopy(0x2000, kMemory - 8, 16)) << "source beyond guest memory";
  // In 32 bits this end would wrap to 0x10 and look as if it were inside guest memory.
  EXPECT_FALSE(emPhysCopy(0xfffffff0, 0x1000, 0x20)) << "destination wrapping";
  EXPECT_EQ(*guestPhysical(0x2000), 0x22) << "nothing moved";
}

TEST_F(PagingTest, DumpPagedirLogsTheEntriesWithBitsSet) {
  // Directory entry 1 is not the system table's index 702, so the first dump must stop at the
  // directory level.
  map(2, 0x50000);
  DumpPagedir(false);
  DumpPagedir(true);
  const std::string log = log_text();
  fixture::expect_in_order(log, std::vector<std::string>{
                                    "Dumping Pagedir at 0x80000\n", "  0x400000: PDE 81007\n",
                                    "------------------------------\n", "Dumping Pagedir at 0x80000\n",
                                    "  0x400000: PDE 81007\n", "      0x402000: PTE 50007\n",
                                    "------------------------------\n"});
  // The first and last match being the same means exactly one PTE line across both dumps.
  EXPECT_EQ(log.find("PTE"), log.rfind("PTE")) << "tables only when all are asked for";
}

}  // namespace
