// The page-context layer: its process record, contexts, tables and page
// references, checked against the layer's invariants after every step.
#include "paging_fixture.h"

namespace {

using PageContexts = PagingTest;

// The span of one page directory entry: an address divided by k4M gives its index in the directory
// and in a context's table records.
constexpr u32 k4M = 0x400000;

TEST_F(PageContexts, SwitchedOnOnceForAnAlignedRange) {
  // Each row breaks one rule at a time. The shifted base, for instance, comes with the shorter
  // length 0x0E000000, so that its end stays in bounds and the alignment alone is at fault.
  struct {
    const char* what;
    u32 base, length;
    int count, fd, result;
  } cases[] = {
      {"two ranges", kView, 0x0F000000, 2, 9, -EINVAL},
      {"a base not 4 MB aligned", kView + 0x1000, 0x0E000000, 1, 9, -EINVAL},
      {"a length not 4 MB aligned", kView, 0x0EFFF000, 1, 9, -EINVAL},
      {"past the kernel", kView, 0x10000000, 1, 9, -EINVAL},
      {"no open file", kView, 0x0F000000, 1, -1, -EBADF},
  };
  for (const auto& c : cases) {
    nxe_range range{c.base, c.length, nullptr};
    EXPECT_EQ(nxe_enable_context_cookies(&range, c.count, c.fd), c.result) << c.what;
    EXPECT_EQ(nxe_vm_list, nullptr) << c.what;
  }
  EXPECT_EQ(fake::live_cookies(), 0);
  ASSERT_NE(enable(), nullptr);
  // The range is the valid one that enable() has just used, so -EBUSY can come only from the layer
  // being on already.
  nxe_range again{kView, 0x0F000000, nullptr};
  EXPECT_EQ(nxe_enable_context_cookies(&again, 1, 9), -EBUSY);
  ASSERT_NE(nxe_vm_list, nullptr);
  EXPECT_EQ(nxe_vm_list->session, p);
  EXPECT_EQ(nxe_vm_list->next, nullptr);
  check_layer("enabled");
}

TEST_F(PageContexts, PagesAreMappedWithOneReferenceEach) {
  enable();
  nxe_context* c = nxe_alloc_context(0, k4M);
  ASSERT_NE(c, nullptr);
  int err = 1;
  struct {
    const char* what;
    u32 source, linear;
    int prot;
    long result;
    // Present (1) and accessed (0x20) are set in every mapped row. Protection bit 2 sets the
    // writable bit 2, and protection bit 8 sets the user bit 4. So 0xd gives 0x25, 0xf gives 0x27,
    // 7 gives 0x23 and 5 gives 0x21.
    u32 bits;  // low bits of the entry
  } rows[] = {
      {"read-only user page", kView + 0x5000, 0x1000, 0xd, 0x1000, 0x25},
      {"the same page writable", kView + 0x5000, 0x1000, 0xf, 0x1000, 0x27},
      {"another page into the present slot", kView + 0x6000, 0x1000, 0x7, 0x1000, 0x23},
      {"a second slot of the region", kView + 0x6000, 0x2000, 0x5, 0x2000, 0x21},
      {"a source outside the image view", 0x5000, 0x3000, 0x7, -1, 0},
      {"a source beyond the image", kView + kImageBytes, 0x3000, 0x7, -1, 0},
  };
  // The rows work on the same context. Slot 0x1000 is filled three times, and each time the page
  // that was there must give up its reference before the new one counts.
  for (const auto& row : rows) {
    EXPECT_EQ(nxe_mmap_like(c, row.source, row.linear, 4096, row.prot, 0x11, &err), row.result) << row.what;
    if (row.result == -1) {
      EXPECT_EQ(err, -EFAULT) << row.what;
    } else {
      EXPECT_EQ(entry(c->tables, row.linear) & 0xfff, row.bits) << row.what;
    }
    check_layer(row.what);
  }
  EXPECT_EQ(fake::page_refs(kView + 0x5000), 0) << "the page replaced in its slot";
  // The page is now in the slots at 0x1000 and 0x2000, with one reference for each. Both slots are
  // in the first 4 MB, so a single table record counts 2 entries.
  EXPECT_EQ(fake::page_refs(kView + 0x6000), 2);
  EXPECT_EQ(c->tables->count, 2);
  EXPECT_EQ(fake::invlpgs(), 0) << "a context that is not loaded needs no invalidation";
}

TEST_F(PageContexts, UnmappingTheLastPageLeavesAnEmptyRecordForTheNextAgeing) {
  enable();
  // The range covers two directory entries, 1 and 2, so the context gets two table records, kept
  // in the order of their index.
  nxe_context* c = nxe_alloc_context(k4M, 2 * k4M);
  int err;
  // The first, second and last slot of a table. The mask keeps the source inside the image: slot
  // 1023 takes page 15.
  for (u32 page : {0u, 1u, 1023u})
    nxe_mmap_like(c, kView + (page & 0xf) * 4096, k4M + page * 4096, 4096, 7, 0x11, &err);
  nxe_mmap_like(c, kView, 2 * k4M, 4096, 7, 0x11, &err);
  check_layer("four pages in two regions");
  EXPECT_EQ(nxe_munmap(c, k4M + 0x800, 4096), EINVAL) << "not page aligned";
  // Three pages were mapped in this region, so removing two leaves a count of 1 and the record
  // must stay.
  EXPECT_EQ(nxe_munmap(c, k4M, 2 * 4096), 0);
  check_layer("two pages of the first region unmapped");
  EXPECT_EQ(c->tables->count, 1);
  EXPECT_EQ(nxe_munmap(c, k4M + 1023 * 4096, 4096), 0);
  check_layer("its last page unmapped");
  ASSERT_NE(c->tables, nullptr);
  EXPECT_EQ(c->tables->count, 0) << "the empty record stays";
  EXPECT_EQ(c->tables->next->index, 2);
  // The second region's page was accessed (the entry is made accessed): it stays.
  _V_vpg_age_contexts(nxe_vm_list, 0);
  check_layer("aged");
  ASSERT_NE(c->tables, nullptr);
  EXPECT_EQ(c->tables->index, 2) << "the next ageing pass frees the empty record";
  EXPECT_EQ(c->tables->count, 1);
  // Nothing in the test touches the page, so its accessed bit stays clear after this pass and the
  // next one can drop it.
  EXPECT_EQ(c->tables->table[0] & 0x20, 0u) << "ageing takes the accessed bit";
  _V_vpg_age_contexts(nxe_vm_list, 0);
  check_layer("aged again");
  EXPECT_EQ(c->tables, nullptr) << "a page not accessed since the last pass goes, with its record";
  nxe_free_context(c);
}

TEST_F(PageContexts, LoadingPutsExactlyTheseContextsInTheDirectory) {
  nxe_context* global = enable();
  // a and b cover the same 4 MB and compete for directory entry 0, so they are never loaded
  // together here. high uses entry 0x200, which is 0x80000000 divided by 4 MB.
  nxe_context* a = nxe_alloc_context(0, k4M);
  nxe_context* b = nxe_alloc_context(0, k4M);
  nxe_context* high = nxe_alloc_context(0x80000000, k4M);
  int err;
  nxe_mmap_like(a, kView + 0x1000, 0x1000, 4096, 7, 0x11, &err);
  nxe_mmap_like(b, kView + 0x2000, 0x1000, 4096, 7, 0x11, &err);
  nxe_mmap_like(high, kView + 0x3000, 0x80000000, 4096, 7, 0x11, &err);
  nxe_context* first[] = {a, high, global};
  EXPECT_EQ(nxe_load_context(first, 3), 0);
  check_layer("a, high and the global context loaded");
  EXPECT_EQ(fake::pagedir()[0], a->tables->pde);
  int flushes = fake::tlb_flushes();
  EXPECT_EQ(nxe_load_context(first, 3), 0);
  check_layer("the same set again");
  EXPECT_EQ(fake::tlb_flushes(), flushes + 1) << "loading the same set only flushes the TLB";
  nxe_mmap_like(a, kView + 0x4000, 0x2000, 4096, 7, 0x11, &err);
  EXPECT_EQ(fake::last_invlpg(), 0x2000u) << "a page of a loaded context is invalidated";
  nxe_mmap_like(a, kView + 0x4000, 0x400000 * 5, 4096, 7, 0x11, &err);
  check_layer("a new region of a loaded context");
  // Loading replaces the whole set: entry 0 changes from a's table to b's, and entry 0x200 is
  // cleared because high is not in the new list.
  nxe_context* second[] = {b, global};
  EXPECT_EQ(nxe_load_context(second, 2), 0);
  check_layer("b instead of a and high");
  EXPECT_EQ(fake::pagedir()[0], b->tables->pde);
  EXPECT_EQ(fake::pagedir()[0x200], 0u);
  nxe_free_context(b);
  // The backslash keeps the two question marks and the exclamation mark from being read as a
  // trigraph for a vertical bar. Freeing a loaded context is logged but still carried out, so its
  // directory entry must be cleared.
  EXPECT_EQ(fake::log_count("nxe_free_context: freeing LOADED context?\?!!"), 1);
  EXPECT_EQ(fake::pagedir()[0], 0u);
  check_layer("a loaded context freed");
}

TEST_F(PageContexts, FreeingAnUnknownContextChangesNothing) {
  enable();
  nxe_context* c = nxe_alloc_context(0, k4M);
  int err;
  nxe_mmap_like(c, kView + 0x1000, 0x1000, 4096, 7, 0x11, &err);
  // This context was not made by nxe_alloc_context and is in no list of the layer. Freeing it must
  // only log, and the page of c keeps its one reference.
  nxe_context stranger{nullptr, nullptr, 0, k4M, nullptr, 0};
  nxe_free_context(&stranger);
  EXPECT_EQ(fake::log_count("nxe_free_context: Attempt to free unknown context!\n"), 1);
  EXPECT_EQ(fake::total_page_refs(), 1);
  check_layer("after the unknown context");
  nxe_free_context(c);
  check_layer("the context freed");
  EXPECT_EQ(fake::total_page_refs(), 0);
  EXPECT_EQ(fake::live_pages(), 0);
}

TEST_F(PageContexts, MappingThroughTheLayerStaysInTheGlobalRange) {
  int err = 0;
  EXPECT_EQ(nxe_mmap_like(nullptr, kView, 0, 4096, 7, 0x11, &err), -1) << "no process record";
  EXPECT_EQ(err, -EBUSY);
  nxe_context* global = enable();
  // The global context is the right one, but 0x10000 belongs to the guest's range, so the address
  // is what gets refused.
  EXPECT_EQ(nxe_mmap(global, 0x10000, 4096, 0xf, 0x11, 9, 0, &err), -1);
  EXPECT_EQ(err, -EINVAL);
  EXPECT_EQ(fake::log_count("nxe_mmap: Use with non-global context no longer supported\n"), 1);
  EXPECT_EQ(nxe_mmap(global, 0xBF000000, 4096, 0x5, 0x11, 9, 0, &err), 0xBF000000L);
  ASSERT_FALSE(fake::mappings().empty());
  EXPECT_EQ(fake::mappings().back().prot, 0xd) << "the image side is ring 3's";
  fake::fail_mmap(EBADF);
  EXPECT_EQ(nxe_mmap(global, 0xBF000000, 4096, 0x5, 0x11, 9, 0, &err), -1);
  EXPECT_EQ(err, -EBADF) << "the layer's errors are negative";
  fake::fail_mmap(0);
}

TEST_F(PageContexts, SwitchingOffGivesEverythingBack) {
  nxe_context* global = enable();
  nxe_context* c = nxe_alloc_context(0, 0x80000000);
  int err;
  // One page in each of eight regions, at a different slot each time: i = 3 maps the image's page
  // 3 at 0xC03000. This makes eight table records and eight directory entries to take back.
  for (u32 i = 0; i < 8; ++i) nxe_mmap_like(c, kView + i * 4096, i * k4M + i * 4096, 4096, 7, 0x11, &err);
  nxe_context* both[] = {c, global};
  nxe_load_context(both, 2);
  check_layer("eight regions loaded");
  EXPECT_EQ(fake::total_page_refs(), 8);
  // The context is neither unloaded nor freed first, so switching off has to clear the directory
  // and release the tables, the page references and the cookies by itself.
  nxe_disable_context_cookies();
  EXPECT_EQ(nxe_vm_list, nullptr);
  EXPECT_EQ(fake::total_page_refs(), 0);
  EXPECT_EQ(fake::live_pages(), 0);
  EXPECT_EQ(fake::live_cookies(), 0);
  for (u32 i = 0; i < 8; ++i) EXPECT_EQ(fake::pagedir()[i], 0u) << i;
}

}  // namespace
