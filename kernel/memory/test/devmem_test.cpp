// Device memory of a session, the expanded-memory board's page mapping, and
// device memory attached in place of image pages.
#include "paging_fixture.h"

#include "commands/device.h"
#include "memory/devmem.h"
#include "memory/ems_pages.h"
#include "memory/guest_map.h"

namespace {

// Tests device regions, the board's 16 KB windows and attached device memory against a fake host
// that records mapping requests. A test notes the length of that record, makes a call and reads
// what since() finds beyond the mark, so it checks the address, offset and file the host was asked
// for. In these checks fd 9 is the memory image and fd 8 the session node. The fixture puts 4 MB
// of expanded memory at image offset 0x200000, with the filler right behind it at 0x600000.
constexpr u32 kEmsOff = 0x200000, kEmsBytes = 0x400000, kFillerOff = kEmsOff + kEmsBytes;

class DeviceMemory : public PagingTest {
 protected:
  void SetUp() override {
    PagingTest::SetUp();
    p->v_memimg.ems_off = kEmsOff;
    p->v_memimg.ems_size = kEmsBytes;
    p->v_memimg.emsgap_off = kFillerOff;
    for (u16& e : board.pagemap) e = EMS_NO_PAGE;
    // Window 52 starts at 52 * 16384 = 0xd0000. Pages 0 to 255 of 16 KB fill the 4 MB exactly.
    board.frame_page = 52;
    board.last_page = 255;
  }
  // The mappings made since mark: address, length and file offset of each.
  struct map {
    u32 address, length, offset;
    int fd;
  };
  std::vector<map> since(size_t mark) {
    std::vector<map> out;
    for (size_t i = mark; i < fake::mappings().size(); ++i) {
      const fake::mapping& m = fake::mappings()[i];
      // Unmappings and protection changes share the same record; leaving them out lets the tests
      // count real mappings only.
      if (!m.unmap && !m.protect) out.push_back({u32(m.address), u32(m.length), u32(m.offset), m.fd});
    }
    return out;
  }
  vems board{};
};

TEST_F(DeviceMemory, RegionsAreKeptByAddressAndSize) {
  EXPECT_EQ(_V_vpg_find_devmem(p, 0xd0000), nullptr);
  ASSERT_EQ(_V_vpg_add_devmem(p, 0xd0000, 4, 0x1000, DEVMEM_PHYSICAL), 0);
  ASSERT_EQ(_V_vpg_add_devmem(p, 0xd0000, 4, 0x2000, DEVMEM_KERNEL_VIRTUAL), 0);
  ASSERT_EQ(_V_vpg_add_devmem(p, 0xe0000, 2, 0x3000, DEVMEM_PHYSICAL), 0);
  // Four pages from 0xd0000 end at 0xd4000, so this is the last byte inside the region.
  const vxl_devmem* r = _V_vpg_find_devmem(p, 0xd3fff);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->base, 0x2000u) << "the same address and size twice: one record with the second base";
  EXPECT_EQ(r->kind, u32(DEVMEM_KERNEL_VIRTUAL));
  // The region at 0xe0000 was added later and stands in front, so a null next also shows that no
  // second record for 0xd0000 is left behind.
  EXPECT_EQ(r->next, nullptr) << "the newer region is first on the list";
  EXPECT_EQ(_V_vpg_find_devmem(p, 0xd4000), nullptr) << "the end address is not in the region";
  _V_vpg_del_devmem(p, 0xd0000, 2);
  EXPECT_NE(_V_vpg_find_devmem(p, 0xd0000), nullptr) << "deleting with another page count removes nothing";
  _V_vpg_del_devmem(p, 0xd0000, 4);
  EXPECT_EQ(_V_vpg_find_devmem(p, 0xd0000), nullptr);
  EXPECT_NE(_V_vpg_find_devmem(p, 0xe1000), nullptr);
  _V_vpg_cleanup_devmem(p);
  EXPECT_EQ(_V_vpg_find_devmem(p, 0xe1000), nullptr);
}

TEST_F(DeviceMemory, TheBoardsPagesMapIntoTheFirstMegabyte) {
  EXPECT_EQ(_V_alloc_ems(&board.alloc, 256), 0);
  EXPECT_EQ(_V_alloc_ems(&board.alloc, 128), EINVAL) << "the session's expanded memory is 4 MB";
  // Page 255 lies at 0x200000 + 0x3FC000 = 0x5FC000; page 256 would already fall on the filler at
  // 0x600000. Window 64 starts at 0x100000, just past the first megabyte. Window 0x40000 times
  // 16384 is 2^32, which wraps to address 0 in 32 bits, so that row fails if only the product is
  // checked.
  struct {
    const char* what;
    u32 entry;
    u16 page;
    int result;
    u32 offset;  // of the two mappings
  } rows[] = {
      {"the last page", 52, 255, 1, kEmsOff + 255 * 16384},
      {"a page beyond the board", 52, 256, 0, 0},
      {"no page: the filler", 53, EMS_NO_PAGE, 1, kFillerOff},
      {"a window beyond the first megabyte", 64, 0, 0, 0},
      {"a window far beyond it", 0x40000, 0, 0, 0},
  };
  for (const auto& row : rows) {
    size_t mark = fake::mappings().size();
    EXPECT_EQ(_V_pagemap(p, &board, row.entry, row.page), row.result) << row.what;
    auto got = since(mark);
    if (!row.result) {
      EXPECT_TRUE(got.empty()) << row.what;
      continue;
    }
    // Without guest paging a window is mapped twice, at its guest address and at the same offset
    // in the image view, and both must show the same page.
    ASSERT_EQ(got.size(), 2u) << row.what;
    EXPECT_EQ(got[0].address, row.entry * 16384) << row.what;
    EXPECT_EQ(got[1].address, kView + row.entry * 16384) << row.what;
    for (const map& m : got) EXPECT_TRUE(m.offset == row.offset && m.length == 16384 && m.fd == 9) << row.what;
  }
  fake::fail_mmap(EBADF);
  EXPECT_EQ(_V_pagemap(p, &board, 54, 3), 0) << "a mapping that fails";
  fake::fail_mmap(0);
  nxe_set_vm86p(nullptr);
  EXPECT_EQ(_V_alloc_ems(&board.alloc, 256), ESRCH);
  nxe_set_vm86p(p);
}

TEST_F(DeviceMemory, UnderGuestPagingTheGuestsTablesReachTheWindow) {
  paging_on();
  ASSERT_EQ(_V_map_winpg(p, 52 * 16384, 52 * 16384, 0, 7), 0);
  size_t mark = fake::mappings().size();
  EXPECT_EQ(_V_pagemap(p, &board, 52, 7), 1);
  auto got = since(mark);
  ASSERT_EQ(got.size(), 1u) << "only the image view is mapped";
  EXPECT_EQ(got[0].address, kView + 52 * 16384);
  // The mapping made through _V_map_winpg above held a page reference. Zero means that it is gone,
  // so the guest's next access to the window cannot reach the old page.
  EXPECT_EQ(fake::total_page_refs(), 0) << "the guest's mappings were flushed";
  check_layer("after the page register");
}

TEST_F(DeviceMemory, TheFlatViewMapsDeviceMemoryAndTheBoardAgain) {
  ASSERT_EQ(_V_vpg_add_devmem(p, 0xd0000, 4, 0x1000, DEVMEM_PHYSICAL), 0);
  board.pagemap[52] = 9;
  ASSERT_EQ(_V_pagemap(p, &board, 52, 9), 1);
  paging_on();
  size_t mark = fake::mappings().size();
  ASSERT_EQ(_V_win_page(p, 0, 0, 0), 0);
  auto got = since(mark);
  // The order matters: the device region and window 52 both cover 0xd0000 to 0xd3fff. All of guest
  // memory comes first, then the device memory, and the board's page last, at offset 0x200000 + 9
  // * 0x4000 = 0x224000.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(got[0].address == 0 && got[0].length == kGuestBytes && got[0].fd == 9);
  EXPECT_TRUE(got[1].address == 0xd0000 && got[1].length == 0x4000 && got[1].offset == 0xd0000 && got[1].fd == 8)
      << "device memory from the session node at its guest address";
  EXPECT_TRUE(got[2].address == 52 * 16384 && got[2].offset == kEmsOff + 9 * 16384) << "the board's page again";
}

TEST_F(DeviceMemory, AttachAndDetach) {
  size_t mark = fake::mappings().size();
  // This address is 0xd0000 within the image view at 0xB1000000, so the region is registered for
  // guest address 0xd0000. The view and the guest address are both mapped, with the guest address
  // as file offset; the device base 0x5000 shows up only in the region's record.
  EXPECT_EQ(_V_attachmem(p, 0xB10d0000, 0x5000, 2, DEVMEM_PHYSICAL), 0) << "an image-view address";
  auto got = since(mark);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].address == 0xB10d0000 && got[0].offset == 0xd0000 && got[0].fd == 8);
  EXPECT_TRUE(got[1].address == 0xd0000 && got[1].offset == 0xd0000 && got[1].fd == 8);
  EXPECT_EQ(_V_vpg_find_devmem(p, 0xd1000)->base, 0x5000u);
  mark = fake::mappings().size();
  EXPECT_EQ(_V_detachmem(p, 0xd0000, 2), 0);
  got = since(mark);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(got[0].fd == 9 && got[1].fd == 9) << "the image's own pages come back";
  EXPECT_EQ(_V_vpg_find_devmem(p, 0xd0000), nullptr);
  fake::fail_kmalloc(0, 1);
  mark = fake::mappings().size();
  EXPECT_EQ(_V_attachmem(p, 0xe0000, 0x5000, 1, DEVMEM_PHYSICAL), 2) << "the region could not be registered";
  // The region is registered before the mappings are touched, so a failure there has nothing to
  // undo.
  EXPECT_EQ(fake::mappings().size(), mark) << "nothing is unmapped or mapped";
  EXPECT_EQ(_V_vpg_find_devmem(p, 0xe0000), nullptr);
  fake::fail_mmap(ENODEV);
  EXPECT_EQ(_V_attachmem(p, 0xe0000, 0x5000, 1, DEVMEM_PHYSICAL), 2);
  fake::fail_mmap(0);
  p->v_state = VS_EXITED;
  mark = fake::mappings().size();
  EXPECT_EQ(_V_detachmem(p, 0xe0000, 1), 0);
  EXPECT_TRUE(since(mark).empty()) << "an ended machine gets nothing mapped back";
}

TEST_F(DeviceMemory, TheSystemNodesMmapStaysInsideTheRegion) {
  ASSERT_EQ(_V_vpg_add_devmem(p, 0xd0000, 4, 0x7000, DEVMEM_PHYSICAL), 0);
  // The region ends at 0xd4000. A length of 0x3000 is shorter than the region, yet from 0xd2000 it
  // reaches 0xd5000, so offset and length have to be judged together.
  struct {
    const char* what;
    u32 offset, length;
    int result;
  } rows[] = {
      {"the whole region", 0xd0000, 0x4000, 0},
      {"its last page", 0xd3000, 0x1000, 0},
      {"a part not a whole page", 0xd2000, 0x1800, 0},
      {"reaching one page past the end", 0xd2000, 0x3000, -EINVAL},
      {"longer than the region", 0xd0000, 0x5000, -EINVAL},
      {"an unregistered offset", 0xd4000, 0x1000, -ENXIO},
      {"an offset not page aligned", 0xd0800, 0x1000, -EINVAL},
  };
  for (const auto& row : rows) {
    size_t mark = fake::remaps().size();
    vm_area_struct vma{0x40000000, 0x40000000 + row.length, row.offset, VM_READ, 0};
    EXPECT_EQ(vxlmmap(nullptr, &vma), row.result) << row.what;
    if (row.result) {
      EXPECT_EQ(fake::remaps().size(), mark) << row.what;
      continue;
    }
    ASSERT_EQ(fake::remaps().size(), mark + 1) << row.what;
    const fake::remap& m = fake::remaps().back();
    EXPECT_EQ(m.from, 0x40000000ul) << row.what;
    // The offset into the region carries over to the physical base: 0xd3000 gives 0x7000 + 0x3000
    // = 0xa000. The length is rounded up to whole pages, 0x1800 to 0x2000.
    EXPECT_EQ(m.physical, 0x7000ul + (row.offset - 0xd0000)) << row.what;
    EXPECT_EQ(m.length, (row.length + 0xfffu) & ~0xfffu) << row.what;
  }
  _V_vpg_cleanup_devmem(p);
}

}  // namespace
