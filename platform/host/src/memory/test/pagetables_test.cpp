// Page tables of a virtual-machine process over file frames, as the CPU walks them.
#include <gtest/gtest.h>

#include <cpu/cpu.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "memory/aspace.h"
#include "memory/frames.h"
#include "memory/pagetables.h"
#include "memory/physmem.h"

namespace {

using namespace hk;

// Directory index 0xB1000000 >> 22 = 708, table index 0, so the few pages used from here on share
// one page table.
constexpr uint32_t kImage = 0xB1000000u;
constexpr uint32_t kFilePages = 3;

class PageTablesTest : public ::testing::Test {
 protected:
  // Page directories are pages of physical memory and physmem_init also sets up the frame table,
  // so this has to come before a test touches either.
  static void SetUpTestSuite() { ASSERT_TRUE(physmem_init()); }

  void SetUp() override {
    char name[] = "/tmp/pagetables-XXXXXX";
    fd_ = mkstemp(name);
    ASSERT_GE(fd_, 0);
    path_ = name;
    ASSERT_EQ(ftruncate(fd_, kFilePages * kPage), 0);
    // The text sits at the start of the file's second page, so a test that reads it at kImage +
    // kPage also proves that the page offset is applied.
    ASSERT_EQ(pwrite(fd_, "guest memory", 12, kPage), 12);
  }
  void TearDown() override {
    // PageTables has no destructor: without this call the entries' frame references would outlive
    // the test and disturb the counts another test checks.
    pages_clear(pt_);
    as_.clear();
    close(fd_);
    unlink(path_.c_str());
  }

  void map(uint32_t start, uint32_t pages, int prot, uint32_t offset = 0) {
    // The region gets a duplicate, so fd_ stays open for further mappings and for TearDown.
    ASSERT_EQ(as_.map(start, pages * kPage, prot, MAP_SHARED, dup(fd_), offset), 0);
  }

  // A CPU in protected mode with paging on over these tables.
  cpu::Cpu* paged_cpu() {
    bus_.frames = frames_table();
    bus_.frame_count = frames_count();
    cpu::Cpu* c = cpu::create(bus_);
    cpu::State& s = cpu::state(c);
    s.cr0 = cpu::Cr0PE | cpu::Cr0PG | cpu::Cr0ET;
    // CR3 takes a physical address, so the directory's host pointer is turned into its offset in
    // physical memory. pages_dir makes the directory here if no fault has done so yet.
    s.cr3 = uint32_t(physmem_phys(pages_dir(pt_)));
    s.cpl = 3;
    // The control registers were written straight into the state, so translations cached before
    // that have to go.
    cpu::flush_tlb(c);
    return c;
  }

  int fd_ = -1;
  std::string path_;
  AddressSpace as_;
  PageTables pt_;
  cpu::Bus bus_{};
};

TEST_F(PageTablesTest, GuestAndNativeMappingShareTheFilePages) {
  map(kImage, kFilePages, PROT_READ | PROT_WRITE | kProtUser);
  cpu::Cpu* c = paged_cpu();
  char got[13] = {};
  EXPECT_FALSE(cpu::read_linear(c, kImage + kPage, got, 12, true)) << "nothing is present before a fault";
  // The fault asks for write access, so the entry also serves the write_linear further down
  // without a second fault.
  ASSERT_TRUE(pages_fault(pt_, as_, kImage + kPage, true, true));
  cpu::flush_tlb(c);
  ASSERT_TRUE(cpu::read_linear(c, kImage + kPage, got, 12, true));
  EXPECT_STREQ(got, "guest memory");

  int other = open(path_.c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  // The file is opened again by path and mapped by the host itself, so equal bytes below can come
  // only from shared file pages: guest address kImage + kPage + 100 and bytes + kPage + 100 are
  // both file offset 4196.
  void* native = mmap(nullptr, kFilePages * kPage, PROT_READ | PROT_WRITE, MAP_SHARED, other, 0);
  ASSERT_NE(native, MAP_FAILED);
  char* bytes = static_cast<char*>(native);
  ASSERT_TRUE(cpu::write_linear(c, kImage + kPage + 100, "written by the guest", 20, true));
  EXPECT_EQ(std::memcmp(bytes + kPage + 100, "written by the guest", 20), 0);
  std::memcpy(bytes + kPage + 200, "native", 6);
  char back[7] = {};
  ASSERT_TRUE(cpu::read_linear(c, kImage + kPage + 200, back, 6, true));
  EXPECT_STREQ(back, "native");
  munmap(native, kFilePages * kPage);
  close(other);
  cpu::destroy(c);
}

struct AccessCase {
  const char* what;
  int prot;
  uint32_t address;
  bool write, user, resolved;
  // Zero stands for no entry at all, which is what a refused fault has to leave behind.
  uint32_t entry_bits;  // low bits of the entry made
};

TEST_F(PageTablesTest, FaultsFollowTheRegionProtection) {
  const AccessCase cases[] = {
      {"user read of a user page", PROT_READ | kProtUser, kImage, false, true, true, kPtePresent | kPteUser},
      {"user write of a read-only page", PROT_READ | kProtUser, kImage, true, true, false, 0},
      {"supervisor write of a writable page", PROT_READ | PROT_WRITE, kImage, true, false, true,
       kPtePresent | kPteWrite},
      {"user read of a supervisor page", PROT_READ | PROT_WRITE, kImage, false, true, false, 0},
      {"no access", 0 | kProtUser, kImage, false, true, false, 0},
      {"outside every mapping", PROT_READ | kProtUser, kImage + 8 * kPage, false, true, false, 0},
      {"beyond the end of the file", PROT_READ | kProtUser, kImage + kFilePages * kPage, false, true, false, 0},
  };
  for (const AccessCase& k : cases) {
    // Tables and regions are emptied for each case, since an entry left by an earlier one would
    // show up in pages_entry and hide a refusal.
    as_.clear();
    pages_clear(pt_);
    // Five pages are mapped over a file of three: kImage + 3 pages lies in the region but past the
    // end of the file, while kImage + 8 pages lies in no region.
    map(kImage, kFilePages + 2, k.prot);
    EXPECT_EQ(pages_fault(pt_, as_, k.address, k.write, k.user), k.resolved) << k.what;
    EXPECT_EQ(pages_entry(pt_, k.address) & 0xfff, k.entry_bits) << k.what;
  }
}

TEST_F(PageTablesTest, ProcessesMappingOneFileShareItsFrames) {
  map(kImage, kFilePages, PROT_READ | PROT_WRITE | kProtUser);
  AddressSpace second;
  PageTables second_pt;
  // The second process maps the file's second page at another address and without write access;
  // the frame depends on the file page alone.
  ASSERT_EQ(second.map(0x400000, kPage, PROT_READ | kProtUser, MAP_SHARED, dup(fd_), kPage), 0);
  ASSERT_TRUE(pages_fault(pt_, as_, kImage + kPage, false, true));
  ASSERT_TRUE(pages_fault(second_pt, second, 0x400000, false, true));
  uint32_t pfn = pages_entry(pt_, kImage + kPage) >> 12;
  EXPECT_EQ(pages_entry(second_pt, 0x400000) >> 12, pfn);
  EXPECT_EQ(frame_refs(pfn), 2u);
  // The range covers three pages but just one was faulted in, so the count falls from 2 to 1.
  pages_drop(pt_, kImage, kFilePages * kPage);
  EXPECT_EQ(pages_entry(pt_, kImage + kPage), 0u);
  EXPECT_EQ(frame_refs(pfn), 1u);
  EXPECT_NE(frame_host(pfn), nullptr);
  pages_clear(second_pt);
  EXPECT_EQ(frame_refs(pfn), 0u);
  EXPECT_EQ(frame_host(pfn), nullptr) << "the last reference unmaps the file page";
}

TEST_F(PageTablesTest, DroppedEntriesComeBackWithTheNewProtection) {
  map(kImage, kFilePages, PROT_READ | PROT_WRITE | kProtUser);
  ASSERT_TRUE(pages_fault(pt_, as_, kImage, true, true));
  ASSERT_EQ(as_.protect(kImage, kPage, PROT_READ | kProtUser), 0);
  // Changing the region does not touch entries already made: the writable one has to be dropped
  // before the next fault can apply the new protection.
  pages_drop(pt_, kImage, kPage);
  EXPECT_FALSE(pages_fault(pt_, as_, kImage, true, true));
  EXPECT_TRUE(pages_fault(pt_, as_, kImage, false, true));
  EXPECT_EQ(pages_entry(pt_, kImage) & kPteWrite, 0u);
}

TEST_F(PageTablesTest, ATableSlotFilledByAnotherOwnerIsLeftAlone) {
  map(kImage, kFilePages, PROT_READ | kProtUser);
  uint32_t* dir = pages_dir(pt_);
  ASSERT_NE(dir, nullptr);
  // The slot now looks present but points to a table that is not in pt_.tables, so the fault must
  // neither follow nor replace it.
  dir[kImage >> 22] = 0x12345000u | kPtePresent;
  EXPECT_FALSE(pages_fault(pt_, as_, kImage, false, true));
  EXPECT_EQ(dir[kImage >> 22], 0x12345000u | kPtePresent);
  // The made-up table address is taken out before TearDown clears the tables.
  dir[kImage >> 22] = 0;
}

TEST_F(PageTablesTest, ASlotEmptiedByAnotherOwnerGetsTheHostsTableBack) {
  map(kImage, kFilePages, PROT_READ | kProtUser);
  ASSERT_TRUE(pages_fault(pt_, as_, kImage, false, true));
  uint32_t* dir = pages_dir(pt_);
  uint32_t own = dir[kImage >> 22];
  // This empties the entries but keeps the table itself, which is why the same directory value can
  // return below.
  pages_drop(pt_, kImage, kFilePages * kPage);
  dir[kImage >> 22] = 0;  // as a module leaves the slot after taking its own table out again
  EXPECT_TRUE(pages_fault(pt_, as_, kImage + kPage, false, true));
  EXPECT_EQ(dir[kImage >> 22], own);
  EXPECT_NE(pages_entry(pt_, kImage + kPage) & kPtePresent, 0u);
}

}  // namespace
