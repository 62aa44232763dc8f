// Guest paging on and off, LOAD_PTES, the contexts of each kind, the ager and
// host memory pressure, each step followed by the page layer's invariants.
#include "paging_fixture.h"

#include "memory/guest_map.h"

namespace {

using GuestPaging = PagingTest;

// One page table spans 4 MB (1024 entries of 4096 bytes), so an address at k4M falls under the
// second page directory entry, apart from the low pages the tests also use.
constexpr u32 k4M = 0x400000;

// The layout _V_load_ptes reads from the caller's list: a linear address, then a page table entry
// with the frame in its upper 20 bits and the flags in its low 12.
struct pair {
  u32 linear, entry;
};

// The calls take 32-bit addresses. Where pointers are wider the upper half is cut off, so the
// result refers to the object only if that lies below 4 GB. A null pointer gives 0, which the
// list-less rows of LoadPtes rely on.
u32 addr(const void* at) { return u32(reinterpret_cast<uintptr_t>(at)); }

TEST_F(GuestPaging, PagingOnUnmapsTheFlatViewAndLoadsOneContextOfEachKind) {
  paging_on();
  check_layer("paging on");
  EXPECT_TRUE(p->vm86_mode & VM86MD_PAGING);
  EXPECT_EQ(p->v_cr3, kDir);
  ASSERT_NE(p->v_curctx, nullptr);
  const auto& maps = fake::mappings();
  ASSERT_FALSE(maps.empty());
  EXPECT_TRUE(maps.front().unmap && maps.front().address == 0 && maps.front().length == VXL_IMAGE_VIEW);
  int loaded = 0;
  for (const nxe_context* c = nxe_vm_list->loaded; c; c = c->next_loaded) ++loaded;
  EXPECT_EQ(loaded, 5);
  for (int k = 0; k < VPG_KINDS; ++k) {
    EXPECT_EQ(contexts(k), 1) << k;
    EXPECT_EQ(p->v_pginfo->kinds[k]->id, kContext) << k;
  }
  // maps refers to the live log of host mappings, so the size is copied before the call. The
  // second WIN_PAGE passes id 0x7777, yet kind 1 must keep kContext and the log must not grow.
  size_t before = maps.size();
  ASSERT_EQ(_V_win_page(p, 1, 0x7777, 0x20000), 0);
  EXPECT_EQ(p->v_cr3, 0x20000u) << "WIN_PAGE on again only takes the new CR3";
  EXPECT_EQ(fake::mappings().size(), before);
  EXPECT_EQ(p->v_pginfo->kinds[1]->id, kContext);

  // One page lies low and one at 2 GB, under different page directory entries. Neither is unmapped
  // by hand, so the count of 0 further down shows that switching paging off gives back both
  // references.
  ASSERT_EQ(_V_map_winpg(p, 0x1000, 0x5000, 0, 7), 0);
  ASSERT_EQ(_V_map_winpg(p, 0x80000000, 0x6000, 0, 7), 0);
  EXPECT_EQ(fake::total_page_refs(), 2);
  ASSERT_EQ(_V_win_page(p, 0, 0, 0), 0);
  check_layer("paging off");
  EXPECT_FALSE(p->vm86_mode & VM86MD_PAGING);
  EXPECT_EQ(p->v_curctx, nullptr);
  EXPECT_EQ(nxe_vm_list, nullptr);
  EXPECT_EQ(fake::total_page_refs(), 0);
  const fake::mapping& flat = fake::mappings().back();
  EXPECT_TRUE(!flat.unmap && flat.address == 0 && flat.length == kGuestBytes && flat.prot == 0xf && flat.fd == 9)
      << "the flat view is back";
}

TEST_F(GuestPaging, PagingOnFailsCleanly) {
  // The layer reports -EBADF, which is the -9 in the log line, while the caller gets the positive
  // 9. The descriptor is restored before the next failure, otherwise that call would stop at the
  // same error.
  p->v_memimg.memfd = -1;
  EXPECT_EQ(_V_win_page(p, 1, kContext, kDir), EBADF) << "a positive error, never a success value";
  EXPECT_FALSE(p->vm86_mode & VM86MD_PAGING);
  EXPECT_EQ(fake::log_count("Vexal: _V_vpg_init_vmem_contexts: enable context cookies error -9\n"), 1);
  p->v_memimg.memfd = 9;
  // Two allocations succeed and the third fails, so the layer is already on when the error
  // strikes. The call then has to undo that, which the null nxe_vm_list shows.
  fake::fail_kmalloc(2, 1);  // the layer's record and its global context, then a guest context
  EXPECT_EQ(_V_win_page(p, 1, kContext, kDir), ENOMEM);
  EXPECT_EQ(nxe_vm_list, nullptr) << "the layer is off again";
  EXPECT_EQ(p->v_curctx, nullptr);
  check_layer("after the failures");
}

TEST_F(GuestPaging, LoadPtes) {
  paging_on();
  // Static: the stack may lie where the test double's user copies fault.
  static pair six[6], four[4];
  // The last of these, i = 5, maps 0x15000 with entry 0x25007. It is the page that most later rows
  // look at to see whether a call left the other mappings alone.
  for (u32 i = 0; i < 6; ++i) six[i] = {0x10000 + i * 4096, (0x20000 + i * 4096) | 0x7};
  for (u32 i = 0; i < 4; ++i) four[i] = {k4M + i * 4096, (0x30000 + i * 4096) | 0x5};
  // With bit 0 clear an entry unmaps a run of pages, and its upper bits are the count: 5 << 12
  // removes 0x10000 to 0x14000 and spares 0x15000. If the count there is 0, the low 12 bits of the
  // linear address give it: k4M + 3 removes the three pages from 0x400000 to 0x402000 and spares
  // 0x403000.
  static const pair five_off{0x10000, 5 << 12}, three_off{k4M + 3, 0}, beyond{0x2000, 0x200000 | 0x3};
  // Both pairs name the same slot, so the second must replace the first within one call: 0x3000
  // ends up with frame 0x41000.
  static const pair replaced[2] = {{0x3000, 0x40000 | 0x7}, {0x3000, 0x41000 | 0x7}};
  static const pair too_high{0x5000, 0x4000000 | 0x1}, view{VXL_IMAGE_VIEW, 0x5000 | 0x1};
  struct {
    const char* what;
    const pair* list;
    u32 count;
    int result;
    // The low bits are those of the guest's entry plus 0x20, the accessed bit, which is set when
    // the page is mapped. So 0x7 becomes 0x27 and the read-only 0x5 becomes 0x25.
    u32 linear, expect;  // the module's entry for linear afterwards (frame | low bits, 0 absent)
  } rows[] = {
      {"six present entries", six, 6, 0, 0x15000, 0x25000 + 0x27},
      {"four read-only user entries at 4 MB", four, 4, 0, k4M + 0x3000, 0x33000 + 0x25},
      {"a not-present entry with 5 in its high bits", &five_off, 1, 0, 0x14000, 0},
      {"  ... leaves the sixth", &five_off, 1, 0, 0x15000, 0x25000 + 0x27},
      {"no count in the entry: the low bits of 4 MB + 3", &three_off, 1, 0, k4M + 0x2000, 0},
      {"  ... leaves the fourth page", &three_off, 1, 0, k4M + 0x3000, 0x33000 + 0x25},
      {"a frame beyond guest memory", &beyond, 1, 0, 0x2000, kSpare + 0x23},
      {"a different page into a present slot", replaced, 2, 0, 0x3000, 0x41000 + 0x27},
      {"a frame at 64 MB", &too_high, 1, EINVAL, 0x5000, 0},
      {"a linear address in the image view", &view, 1, EINVAL, 0x5000, 0},
      {"count 0", six, 0, EINVAL, 0x15000, 0x25000 + 0x27},
      {"more than 4096 pairs", six, 4097, EINVAL, 0x15000, 0x25000 + 0x27},
      {"a negative count with a list", six, u32(-1), EINVAL, 0x15000, 0x25000 + 0x27},
      {"an unreadable list", reinterpret_cast<const pair*>(uintptr_t(0xfff00000u)), 2, EFAULT, 0x15000,
       0x25000 + 0x27},
      {"no list and count -1: the guest's TLB flushed", nullptr, u32(-1), 0, 0x15000, 0},
      {"  ... every mapping of the active contexts", nullptr, u32(-1), 0, k4M + 0x3000, 0},
  };
  // The rows share one guest and build on each other, so their order matters. The refused calls in
  // the middle expect 0x15000 as the first row left it, and it goes only with the flush near the
  // end.
  for (const auto& row : rows) {
    EXPECT_EQ(_V_load_ptes(p, addr(row.list), row.count, 0), row.result) << row.what;
    u32 e = mapped(row.linear);
    // Entries hold host physical frames, so the base of the image is taken off to get the guest's
    // frame. For 0x15000 that leaves 0x25000, and the low bits 0x27 are put back below. For an
    // absent page e is 0 and the difference is meaningless, which is why the comparison tests e
    // first.
    u32 frame = (e & ~0xfffu) - u32(fake::kImagePhys);
    EXPECT_EQ(e ? (frame | (e & 0xfff)) : 0, row.expect) << row.what << std::hex << " entry " << e;
    check_layer(row.what);
  }
}

TEST_F(GuestPaging, AFailedMappingIsAPositiveError) {
  paging_on();
  // 0x800000 lies under directory entry 2, which has no page table yet, so mapping it needs the
  // record whose allocation is made to fail. The log names the source in the image view,
  // 0xb1000000 + 0x9000, and the layer's -12, while the caller gets the positive ENOMEM.
  static const pair one{0x800000, 0x9000 | 0x7};
  fake::fail_kmalloc(0, 1);  // the record of the new page table
  EXPECT_EQ(_V_load_ptes(p, addr(&one), 1, 0), ENOMEM);
  EXPECT_EQ(fake::log_count("_V_vpg_findvpti: Page table allocation failure!!\n"), 1);
  EXPECT_EQ(fake::log_count("Vexal: _V_map_winpg: mapping of 800000 to b1009000 failed, prot = 6, err = -12\n"), 1);
  check_layer("after the failure");
}

TEST_F(GuestPaging, MappingsOfTheProcessGoThroughTheRightLayer) {
  int err = 0;
  EXPECT_EQ(_V_vxl_mmap(p, 9, 0x12345003, 0x2000, 0x7000), 0) << "without paging the host maps";
  paging_on();
  // The low 12 bits of the address argument carry the protection, so 0x12345003 means address
  // 0x12345000, as the log line shows. In the same way 0xBF000005 asks for protection 5, and the
  // host mapping gets 0xd because 8, ring 3's access, is added.
  EXPECT_EQ(_V_vxl_mmap(p, 9, 0x12345003, 0x2000, 0x7000), ESRCH) << "the guest's range is the contexts'";
  EXPECT_EQ(fake::log_count("Vexal: _V_mmap: No context: addr 12345000\n"), 1);
  EXPECT_EQ(_V_vxl_munmap(p, 0x12345000, 0x2000), ESRCH);
  EXPECT_EQ(_V_vxl_mmap(p, 9, 0xBF000005, 0x1000, 0), 0) << "the image view and up are the host's";
  EXPECT_EQ(fake::mappings().back().prot, 0xd);
  fake::fail_mmap(EBADF);
  EXPECT_EQ(_V_vxl_mmap(p, 9, 0xBF000005, 0x1000, 0), EBADF) << "positive, though the layer's error is negative";
  fake::fail_mmap(0);
  // Unlike _V_vxl_mmap, this call returns -1 and hands the error, still positive, back through
  // err.
  EXPECT_EQ(_V_mmap(0x1000, 4096, 0xf, 0x11, 9, 0, &err), -1);
  EXPECT_EQ(err, ESRCH);
}

TEST_F(GuestPaging, ContextsFollowTheirIdsAndAKindKeepsAFew) {
  paging_on(1);
  ASSERT_EQ(_V_map_winpg(p, k4M, 0x1000, 0, 7), 0);
  ASSERT_EQ(_V_map_winpg(p, k4M, 0x2000, 2, 7), 0) << "id 2 maps in the active context";
  EXPECT_EQ(contexts(1), 1);
  ASSERT_EQ(_V_map_winpg(p, k4M, 0x3000, 9, 7), 0) << "another id gets a context of its own";
  EXPECT_EQ(contexts(1), 2);
  // Mapping for id 9 does not make it active: the head of the list is the active context, and the
  // new one goes in behind it.
  EXPECT_EQ(p->v_pginfo->kinds[1]->id, 1u) << "after the active one";
  EXPECT_EQ(p->v_pginfo->kinds[1]->next->id, 9u);
  check_layer("two memory contexts");
  EXPECT_EQ(_V_unmap_winpg(p, k4M, 1, 9), 0);
  EXPECT_EQ(_V_unmap_winpg(p, 0, -1, 0), 0) << "a negative count unmaps nothing";
  EXPECT_EQ(_V_unmap_winpg(p, 0, 0, 0), EINVAL);
  // The first of the two pages ends exactly at 0xB1000000, the end of the guest's range, and the
  // second lies beyond it.
  EXPECT_EQ(_V_unmap_winpg(p, 0xB0FFF000, 2, 0), EINVAL) << "past the guest's range";
  // Three times the limit forces contexts out again and again. Each id maps the same address, so a
  // context that was kept can later be recognised by still having that page.
  for (u32 id = 100; id < 100 + 3 * u32(_V_vpg_max_contexts); ++id) {
    ASSERT_EQ(_V_vpg_set_active(p, 1, id), 0);
    ASSERT_EQ(_V_map_winpg(p, k4M + 0x1000, 0x4000, 0, 7), 0);
    EXPECT_LE(contexts(1), _V_vpg_max_contexts);
  }
  check_layer("many memory contexts");
  u32 newest = 100 + 3 * u32(_V_vpg_max_contexts) - 1;
  EXPECT_EQ(p->v_pginfo->kinds[1]->id, newest);
  const vpg_context* last = p->v_pginfo->kinds[1];
  while (last->next) last = last->next;
  // The list runs from the most to the least recently active. With a limit of 4, for example, the
  // ids would run from 100 to 111, the head would be 111 and the tail 108.
  EXPECT_EQ(last->id, newest - u32(_V_vpg_max_contexts) + 1) << "the least recently active ones went";
  ASSERT_EQ(_V_vpg_set_active(p, 1, newest - 1), 0) << "a kept context becomes active again";
  EXPECT_EQ(contexts(1), _V_vpg_max_contexts);
  EXPECT_NE(mapped(k4M + 0x1000), 0u) << "with its pages";
}

TEST_F(GuestPaging, AnInactiveContextGoesAtTheSecondAgerPass) {
  paging_on(1);
  ASSERT_EQ(_V_vpg_set_active(p, 1, 2), 0);
  ASSERT_EQ(_V_map_winpg(p, k4M, 0x1000, 0, 7), 0);
  ASSERT_EQ(_V_vpg_set_active(p, 1, 1), 0) << "context 2 is inactive from here";
  EXPECT_TRUE(p->v_pginfo->flags & PGI_AGER_ARMED);
  p->v_state = VS_RUNNING;
  p->v_event = 1;
  // The tick just sets VI_AGER and posts an event. Marking and releasing contexts is the work of
  // _V_vpg_ager_process, which the test calls directly in place of the woken process.
  _V_vpg_ager_tick(u32(reinterpret_cast<uintptr_t>(p)));
  EXPECT_TRUE(p->v_irbits & VI_AGER);
  EXPECT_EQ(fake::posted_events(), 1);
  _V_vpg_ager_process(p);
  EXPECT_EQ(contexts(1), 2) << "marked at the first pass";
  EXPECT_TRUE(p->v_pginfo->flags & PGI_AGER_ARMED) << "re-armed while a context is marked";
  _V_vpg_ager_process(p);
  EXPECT_EQ(contexts(1), 1) << "released at the second";
  EXPECT_EQ(p->v_pginfo->kinds[1]->id, 1u);
  // The one page mapped here belonged to context 2, so a count of 0 shows that its reference went
  // with the context.
  EXPECT_EQ(fake::total_page_refs(), 0);
  check_layer("after the ager");
  // This pass finds just the active context, which does not age, so it has no reason to arm the
  // timer again.
  _V_vpg_ager_process(p);
  EXPECT_FALSE(p->v_pginfo->flags & PGI_AGER_ARMED) << "nothing left to age";
}

TEST_F(GuestPaging, MemoryPressure) {
  paging_on();
  p->v_state = VS_RUNNING;
  p->v_event = 1;
  ASSERT_EQ(_V_map_winpg(p, 0x1000, 0x1000, 0, 7), 0);
  ASSERT_EQ(_V_map_winpg(p, 0x2000, 0x2000, 0, 7), 0);
  fake::tick(1000);
  struct {
    const char* what;
    int priority;
    unsigned ticks_before;
    bool asked;
    int pages_left;  // after the process's pass
  } rows[] = {
      {"priority 0", 0, 0, false, 2},
      {"a first request: accessed pages stay", 1, 0, true, 2},
      {"600 ticks later: a normal pass drops what was not accessed", 1, 600, true, 0},
  };
  // Order matters here too. After priority 0 the pass must not age anything, or the second row
  // would already find the pages unaccessed. The second row's pass takes their accessed bits, and
  // the third drops both. Its 600 ticks are beyond the 500-tick window, which keeps that pass a
  // normal one.
  for (const auto& row : rows) {
    fake::tick(row.ticks_before);
    p->v_irbits = 0;
    int posted = fake::posted_events();
    EXPECT_EQ(_V_nxe_swap(row.priority), 0) << row.what;
    EXPECT_EQ((p->v_irbits & VI_MEM_PRESSURE) != 0, row.asked) << row.what;
    EXPECT_EQ(fake::posted_events(), posted + (row.asked ? 1 : 0)) << row.what;
    _V_nxevm_age();
    EXPECT_EQ(fake::total_page_refs(), row.pages_left) << row.what;
    check_layer(row.what);
  }
  // A newly mapped page counts as accessed, so a normal pass would keep it. Only a hard pass
  // explains the count of 0 below.
  ASSERT_EQ(_V_map_winpg(p, 0x1000, 0x1000, 0, 7), 0);
  fake::tick(600);
  EXPECT_EQ(_V_nxe_swap(1), 0);
  EXPECT_EQ(nxe_vm_list->flags, u32(VMP_AGE));
  fake::tick(499);
  EXPECT_EQ(_V_nxe_swap(1), 0);
  EXPECT_TRUE(nxe_vm_list->flags & VMP_AGE_HARD) << "two requests within 500 ticks";
  _V_nxevm_age();
  EXPECT_EQ(fake::total_page_refs(), 0) << "a hard pass drops every page, accessed or not";
  EXPECT_FALSE(nxe_vm_list->flags & (VMP_AGE | VMP_AGE_HARD));
  check_layer("after the hard pass");
  p->v_state = VS_EXITED;
  int posted = fake::posted_events();
  _V_nxe_swap(1);
  EXPECT_EQ(fake::posted_events(), posted) << "an ended machine is not woken";
}

TEST_F(GuestPaging, TheExitReleasesEverythingAndLeavesTheImage) {
  paging_on();
  ASSERT_EQ(_V_map_winpg(p, 0x1000, 0x1000, 0, 7), 0);
  // This leaves kind 1 with an inactive context beside the active one, so the cleanup has more
  // than the loaded contexts to release.
  ASSERT_EQ(_V_vpg_set_active(p, 1, 3), 0);
  ASSERT_EQ(_V_map_winpg(p, k4M, 0x2000, 0, 7), 0);
  _V_vpg_cleanup(p);
  EXPECT_EQ(nxe_vm_list, nullptr);
  EXPECT_EQ(p->v_pginfo, nullptr);
  EXPECT_FALSE(p->vm86_mode & VM86MD_PAGING);
  EXPECT_EQ(fake::total_page_refs(), 0);
  EXPECT_EQ(fake::live_pages(), 0);
  EXPECT_EQ(fake::truncates(), 0) << "the monitor and the display still map the image";
  // A second cleanup finds v_pginfo already null and must simply return.
  _V_vpg_cleanup(p);
}

}  // namespace
