// Memory-context and virtual-machine switches, the exit of a memory context,
// and the interrupt controller looked at again on a switch.
#include <set>

#include "paging_fixture.h"
#include "test/device_fixture.h"

#include "devices/pic.h"
#include "memory/win95_switch.h"

namespace {

using Win95Switch = PagingTest;

// The first address lies just past kind 0's 4 MB, so it belongs to the private arena (kind 1). The
// second has to stay equal to the window base in win95_switch.cpp, where a machine switch unmaps
// one page.
constexpr u32 k4M = 0x400000, kTableWindow = 0xAF800000;

// The contexts in the page directory.
std::set<const nxe_context*> loaded() {
  std::set<const nxe_context*> set;
  // nxe_vm_list is followed unchecked, so guest paging has to be on before this is called.
  for (const nxe_context* c = nxe_vm_list->loaded; c; c = c->next_loaded) set.insert(c);
  return set;
}

// Builds the set that should be loaded: v_curctx and the head of each kind's list, the head being
// the active context. The default left_out equals VPG_KINDS, which k never reaches, so no kind is
// skipped. An empty list would crash here, since its head is dereferenced.
std::set<const nxe_context*> active(const vm86* p, int left_out = VPG_KINDS) {
  std::set<const nxe_context*> set{p->v_curctx};
  for (int k = 0; k < VPG_KINDS; ++k)
    if (k != left_out) set.insert(p->v_pginfo->kinds[k]->ctx);
  return set;
}

std::vector<u32> ids(const vm86* p, int kind) {
  std::vector<u32> v;
  for (const vpg_context* c = p->v_pginfo->kinds[kind]; c; c = c->next) v.push_back(c->id);
  return v;
}

TEST_F(Win95Switch, TheActiveContextAgainChangesNoList) {
  paging_on();
  ASSERT_EQ(_V_map_winpg(p, k4M, 0x2000, 0, 7), 0);
  const vpg_context* before[VPG_KINDS];
  for (int k = 0; k < VPG_KINDS; ++k) before[k] = p->v_pginfo->kinds[k];
  int flushes = fake::tlb_flushes();
  EXPECT_EQ(_V_win95_context_switch(p, kContext), 0);
  for (int k = 0; k < VPG_KINDS; ++k) {
    EXPECT_EQ(p->v_pginfo->kinds[k], before[k]) << k;
    EXPECT_EQ(contexts(k), 1) << k;
  }
  EXPECT_EQ(loaded(), active(p)) << "the same five contexts";
  EXPECT_EQ(loaded().size(), 5u);
  // Switching to the context that is already active takes no shortcut: _V_vpg_load_active still
  // runs.
  EXPECT_GT(fake::tlb_flushes(), flushes) << "loaded again";
  EXPECT_NE(mapped(k4M), 0u);
  check_layer("the same context");
}

TEST_F(Win95Switch, ANewContextIsMadeAndFoundAgainUntilTheAgerReleasesIt) {
  paging_on(1);
  ASSERT_EQ(_V_map_winpg(p, k4M, 0x2000, 0, 7), 0);
  ASSERT_EQ(_V_win95_context_switch(p, 2), 0);
  // The new context goes to the front and the old one stays behind it with its pages, which is
  // what lets the switch back find them.
  EXPECT_EQ(ids(p, 1), (std::vector<u32>{2, 1}));
  EXPECT_EQ(ids(p, 3), (std::vector<u32>{2, 1}));
  EXPECT_EQ(ids(p, 0), std::vector<u32>{1}) << "the first 4 MB follow the machine";
  EXPECT_EQ(loaded(), active(p));
  EXPECT_EQ(mapped(k4M), 0u) << "the new private arena is empty";
  ASSERT_EQ(_V_win95_context_switch(p, 1), 0);
  EXPECT_EQ(ids(p, 1), (std::vector<u32>{1, 2}));
  EXPECT_NE(mapped(k4M), 0u) << "context 1 is found again with its page";
  check_layer("back to context 1");
  _V_vpg_ager_process(p);
  _V_vpg_ager_process(p);
  EXPECT_EQ(ids(p, 1), std::vector<u32>{1}) << "context 2 aged away";
  ASSERT_EQ(_V_win95_context_switch(p, 2), 0);
  EXPECT_EQ(ids(p, 1), (std::vector<u32>{2, 1})) << "made anew";
  check_layer("context 2 made again");
}

TEST_F(Win95Switch, AMachineSwitchTakesKindZeroAndDropsTheFirstTablePage) {
  paging_on(1);
  ASSERT_EQ(_V_map_winpg(p, kTableWindow, 0x3000, 0, 7), 0);
  ASSERT_EQ(_V_map_winpg(p, kTableWindow + 0x1000, 0x4000, 0, 7), 0);
  ASSERT_EQ(_V_win95_VM_switch(p, 0x777), 0);
  EXPECT_EQ(ids(p, 0), (std::vector<u32>{0x777, 1}));
  EXPECT_EQ(ids(p, 1), std::vector<u32>{1});
  EXPECT_EQ(loaded(), active(p));
  // Kind 0 spans 4 MB, or 1024 entries of 4 KB: one page table, and so one page of the window. The
  // window's second page is outside that range and survives.
  EXPECT_EQ(mapped(kTableWindow), 0u) << "the previous machine's table";
  EXPECT_NE(mapped(kTableWindow + 0x1000), 0u);
  check_layer("after the machine switch");
}

TEST_F(Win95Switch, ContextExit) {
  paging_on(1);
  ASSERT_EQ(_V_win95_context_switch(p, 2), 0);
  ASSERT_EQ(_V_win95_context_switch(p, 3), 0);
  // The rows share one session and depend on their order. The lists start as {3, 2, 1}; the first
  // row unlinks 2 and the other two leave {3, 1} as it is.
  struct {
    const char* what;
    u32 context;
    std::vector<u32> kind1;
    bool logged;
  } rows[] = {
      {"an inactive context goes", 2, {3, 1}, false},
      {"a context no list holds", 0x99, {3, 1}, false},
      {"the active one stays, its arena out of the directory", 3, {3, 1}, true},
  };
  for (const auto& row : rows) {
    fake::clear_log();
    EXPECT_EQ(_V_w95_context_exit(p, row.context), 0) << row.what;
    EXPECT_EQ(ids(p, 1), row.kind1) << row.what;
    EXPECT_EQ(ids(p, 3), row.kind1) << row.what;
    // The exit deletes from kind 1 and then from kind 3, and finds context 3 at the head of both,
    // hence two messages. Both deletions reload without kind 1, so only the private arena is
    // absent from the loaded set.
    EXPECT_EQ(fake::log_count("Vexal: _V_vpg_delete_context: deleting currently running context!\n"),
              row.logged ? 2 : 0)
        << row.what;
    EXPECT_EQ(loaded(), row.logged ? active(p, 1) : active(p)) << row.what;
    check_layer(row.what);
  }
  // Called directly, the deletion shows the 2 that _V_w95_context_exit turns into 0.
  EXPECT_EQ(_V_vpg_delete_context(p, 1, 0x99), 2);
}

// The switches return at their paging check. The exit has no such check: a null v_pginfo makes
// both deletions answer not found, which becomes 0.
TEST_F(Win95Switch, SwitchesWithoutGuestPagingDoNothing) {
  EXPECT_EQ(_V_win95_context_switch(p, 2), 0);
  EXPECT_EQ(_V_win95_VM_switch(p, 2), 0);
  EXPECT_EQ(_V_w95_context_exit(p, 2), 0);
  EXPECT_EQ(p->v_pginfo, nullptr);
}

using Win95SwitchInterrupts = DeviceTest;

TEST_F(Win95SwitchInterrupts, ALineHeldBackIsLookedAtAgain) {
  vpistruct* pic = p->v8259_vptr;
  // The unary plus turns both lambdas into the same function pointer type; without it the list has
  // no common type to deduce.
  for (auto* sw : {+[](vm86* s) { _V_win95_context_switch(s, 1); }, +[](vm86* s) { _V_win95_VM_switch(s, 1); }}) {
    // Guest paging is off in this fixture, so the test passes only if the switches look at the
    // controller before their paging check.
    _V_hold_hwint(p, 0, 0x1234);
    ASSERT_TRUE(p->v_irbits & VI_HWINTS_SAVED);
    out(0x20, 0x20);
    EXPECT_EQ(_V_nonmp_vmirq(pic, 0, 0), 1);
    EXPECT_FALSE(p->v_irbits & VI_IRQPND) << "held back";
    sw(p);
    EXPECT_TRUE(p->v_irbits & VI_IRQPND) << "made pending during the switch, delivered";
    EXPECT_FALSE(p->v_irbits & VI_HWINTS_SAVED);
    int irq = -1;
    EXPECT_EQ(_V_getvec(_V_master_pic(p), &irq), 0x08);
    out(0x20, 0x20);
    EXPECT_EQ(_V_nonmp_vmirq(pic, 0, 1), 1);
  }
}

}  // namespace
