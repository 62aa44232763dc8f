// Fixture for the paging groups: a session of the calling process with a
// memory image at its view, and the invariants of the page-context layer.
#pragma once

#include <map>

#include "memory/page_contexts.h"
#include "test/module_fixture.h"

class PagingTest : public ModuleTest {
 protected:
  static constexpr u32 kImageBytes = 0x100000;  // 1 MB of guest memory
  static constexpr u32 kView = 0xB1000000;

  void SetUp() override {
    ModuleTest::SetUp();
    fake::set_image(kImageBytes);
    p = open_session(0);
    nxe_set_vm86p(p);
    nxe_mark_vm86();
    p->v_memimg.memfd = 9;
    p->v_memimg.sysfd = 8;
    p->v_memimg.dos_size = kImageBytes;
  }
  void TearDown() override {
    nxe_disable_context_cookies();
    EXPECT_EQ(fake::total_page_refs(), 0) << "page references left";
    EXPECT_EQ(fake::live_pages(), 0) << "pages left";
    EXPECT_EQ(fake::live_cookies(), 0) << "file cookies left";
    nxe_set_vm86p(nullptr);
    nxe_clear_vm86();
    _V_task_close(0);
    ModuleTest::TearDown();
  }

  // The layer switched on for the memory image's view, as guest paging does.
  nxe_context* enable() {
    nxe_range range{kView, 0x0F000000, nullptr};
    EXPECT_EQ(nxe_enable_context_cookies(&range, 1, p->v_memimg.memfd), 0);
    return range.context;
  }

  static u32 entry(const vpt_rec* t, u32 linear) { return t->table[(linear >> 12) & 0x3ff]; }

  // Each present entry holds one reference on the page its shadow slot names
  // and maps that page; counts match the present entries; the loaded
  // contexts' tables are in the directory, no other's are.
  void check_layer(const char* after) {
    SCOPED_TRACE(after);
    std::map<u32, int> refs;
    const u32* dir = fake::pagedir();
    for (const nxe_vmp* r = nxe_vm_list; r; r = r->next) {
      for (const nxe_context* c = r->contexts; c; c = c->next) {
        bool listed = false;
        for (const nxe_context* l = r->loaded; l; l = l->next_loaded) listed |= l == c;
        EXPECT_EQ(listed, (c->flags & CTX_LOADED) != 0) << "the loaded list and the loaded flag agree";
        for (const vpt_rec* t = c->tables; t; t = t->next) {
          int present = 0;
          for (int i = 0; i < 1024; ++i) {
            if (!(t->table[i] & 1)) {
              EXPECT_EQ(t->shadow[i], 0u) << "a shadow slot without its entry";
              continue;
            }
            ++present;
            ++refs[t->shadow[i] & ~0xfffu];
            EXPECT_EQ(t->table[i] & ~0xfffu, fake::kImagePhys + (t->shadow[i] - kView)) << "the entry maps its source";
          }
          EXPECT_EQ(t->count, present) << "count of region " << t->index;
          if (c->flags & CTX_LOADED) {
            EXPECT_EQ(dir[t->index], t->pde) << "a loaded table is in the directory";
          } else {
            EXPECT_NE(dir[t->index], t->pde) << "a table that is not loaded is not in the directory";
          }
        }
      }
    }
    int total = 0;
    for (const auto& [page, n] : refs) {
      EXPECT_EQ(fake::page_refs(page), n) << "references on " << std::hex << page;
      total += n;
    }
    EXPECT_EQ(fake::total_page_refs(), total) << "references without an entry";
    EXPECT_EQ(fake::bad_page_refs(), 0) << "references given back that did not name their page";
  }

  vm86* p = nullptr;
};
