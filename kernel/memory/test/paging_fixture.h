// Fixture for the paging groups: a session of the calling process with a
// memory image at its view, and the invariants of the page-context layer.
#pragma once

#include <map>

#include "test/module_fixture.h"

#include "memory/guest_contexts.h"
#include "memory/guest_paging.h"
#include "memory/page_contexts.h"

class PagingTest : public ModuleTest {
 protected:
  static constexpr u32 kGuestBytes = 0x100000;  // 1 MB of guest memory
  static constexpr u32 kSpare = kGuestBytes;      // the spare page after it
  static constexpr u32 kImageBytes = kGuestBytes + 0x10000;
  static constexpr u32 kView = 0xB1000000;
  static constexpr u32 kDir = 0x10000;             // the guest's page directory
  static constexpr u32 kTables = 0x11000;          // its page tables, one per 4 MB from here

  void SetUp() override {
    ModuleTest::SetUp();
    fake::set_image(kImageBytes);
    p = open_session(0);
    nxe_set_vm86p(p);
    nxe_mark_vm86();
    p->v_memimg.memfd = 9;
    p->v_memimg.sysfd = 8;
    p->v_memimg.dos_size = kGuestBytes;
    p->v_memimg.spare_off = kSpare;
  }
  void TearDown() override {
    _V_vpg_cleanup(p);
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

  // WIN_PAGE on for memory context id with the guest's directory.
  void paging_on(u32 id = kContext) { ASSERT_EQ(_V_win_page(p, 1, id, kDir), 0); }
  static constexpr u32 kContext = 0x5000;

  // The guest's own tables, in guest memory.
  u32& guest_word(u32 physical) { return *reinterpret_cast<u32*>(fake::image() + physical); }
  u32& guest_pde(u32 linear) { return guest_word(kDir + (linear >> 22) * 4); }
  u32& guest_pte(u32 linear) { return guest_word(kTables + (linear >> 22) * 0x1000 + ((linear >> 12) & 0x3ff) * 4); }
  // linear maps frame with the low bits given (present among them or not).
  void guest_map(u32 linear, u32 frame, u32 bits) {
    guest_pde(linear) = (kTables + (linear >> 22) * 0x1000) | 0x7;
    guest_pte(linear) = frame | bits;
  }

  // The module's entry for linear in the active context of its kind (0 none).
  u32 mapped(u32 linear) {
    int kind;
    const vpg_context* c = _V_vpg_find_context(p, 0, linear, &kind);
    if (!c) return 0;
    for (const vpt_rec* t = c->ctx->tables; t; t = t->next)
      if (t->index == linear >> 22) return entry(t, linear);
    return 0;
  }
  int contexts(int kind) {
    int n = 0;
    for (const vpg_context* c = p->v_pginfo ? p->v_pginfo->kinds[kind] : nullptr; c; c = c->next) ++n;
    return n;
  }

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
