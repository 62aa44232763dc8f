// Tracked allocation lists and the session pool.
#include <vector>

#include "core/kmem.h"
#include "test/module_fixture.h"

namespace {

using PoolTest = ModuleTest;

std::vector<void*> g_exits;
void note_exit(vm86*, void* memory) { g_exits.push_back(memory); }

TEST_F(PoolTest, SessionIsTheFirstBlockOfItsPool) {
  vm86* p = open_session(0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(reinterpret_cast<u8*>(p), p->v_pool->mem);
  // The session structure is carved from its own first page, so the room left is the page less
  // that structure.
  EXPECT_EQ(p->v_pool->free, s32(VMPAGE_BYTES - sizeof(vm86)));
  _V_task_close(0);
}

TEST_F(PoolTest, RequestSizesAgainstAPage) {
  vm86* p = open_session(0);
  struct {
    s32 size;
    bool exit;
    // A plain request fits up to 4072 bytes; 4073 rounds up to 4076 and is refused. An exit
    // function needs room as well, so 4069, rounded to 4072, fails with one while 4064 fits. Zero
    // and negative sizes are refused.
    bool fits;
  } cases[] = {
      {4072, false, true}, {4073, false, false}, {4069, true, false}, {4064, true, true},
      {0, false, false},   {-4, false, false},   {1, false, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(_vddi_getmem(p, c.size, c.exit ? note_exit : nullptr) != nullptr, c.fits) << c.size;
  _V_task_close(0);
}

TEST_F(PoolTest, ALargeRequestTakesALaterPageAndTheFirstKeepsItsRoom) {
  vm86* p = open_session(0);
  vmpage* first = p->v_pool;
  s32 room = first->free;
  // Four bytes more than the first page has left forces a second page.
  u8* big = static_cast<u8*>(_vddi_getmem(p, room + 4, nullptr));
  ASSERT_NE(big, nullptr);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(big, first->next->mem);
  EXPECT_EQ(first->free, room);
  // The search starts at the first page again, so a small request still uses the room there: 5
  // bytes take 8.
  u8* small = static_cast<u8*>(_vddi_getmem(p, 5, nullptr));
  EXPECT_EQ(small, first->mem + sizeof(vm86));
  EXPECT_EQ(first->free, room - 8);  // rounded to a multiple of 4
  _V_task_close(0);
}

TEST_F(PoolTest, ExitFunctionsRunMostRecentFirst) {
  vm86* p = open_session(0);
  // g_exits is shared between tests and may hold entries from an earlier one.
  g_exits.clear();
  void* a = _vddi_getmem(p, 16, note_exit);
  void* b = _vddi_getmem(p, 16, note_exit);
  // A block without an exit function adds nothing to the list that runs below.
  _vddi_getmem(p, 16, nullptr);
  _V_run_exit_list(p);
  EXPECT_EQ(g_exits, (std::vector<void*>{b, a}));
  _V_task_close(0);
}

TEST_F(PoolTest, FreeingOneListLeavesTheOther) {
  void* session_block = _V_kmem_alloc(KMEM_SESSION_LIST, 40, KMEM_KIND_KERNEL);
  void* module_block = _V_kmem_alloc(KMEM_MODULE_LIST | KMEM_ZERO, 40, KMEM_KIND_ATOMIC);
  ASSERT_TRUE(session_block && module_block);
  EXPECT_EQ(static_cast<u8*>(module_block)[39], 0);
  long before = fake::live_blocks();
  _V_kmem_free(KMEM_MODULE_LIST, module_block, 40);
  EXPECT_EQ(fake::live_blocks(), before - 1);
  // The header sits directly before the memory handed out, so stepping back one kmem_hdr from the
  // block gives the list entry.
  EXPECT_EQ(_V_listheads[KMEM_SESSION_LIST].tail, static_cast<kmem_hdr*>(session_block) - 1);
  // An unknown kind is logged, but memory is still returned.
  EXPECT_NE(_V_kmem_alloc(KMEM_SESSION_LIST, 8, 7), nullptr);
  EXPECT_EQ(fake::log_count("_V_kmem_alloc invalid flags 7.\n"), 1);
}

}  // namespace
