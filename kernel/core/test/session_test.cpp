// Session slots and references through the module's own calls.
#include "test/module_fixture.h"
#include "core/sync.h"
#include "commands/device.h"

namespace {

using SessionTest = ModuleTest;

TEST_F(SessionTest, OpenErrors) {
  // Slots run from 0 to 31, so 32 is the first invalid number.
  EXPECT_EQ(_V_task_open(32), ENODEV);
  EXPECT_EQ(_V_task_open(31), 0);
  EXPECT_EQ(_V_task_open(31), EBUSY);
  fake::fail_kmalloc(0, 1);
  EXPECT_EQ(_V_task_open(30), ENOMEM);
  // A failed open must leave the slot free, or the retry below would answer EBUSY.
  EXPECT_EQ(_V_task_table[30].in_use, TASK_FREE);
  EXPECT_EQ(_V_task_open(30), 0);
  _V_task_close(31);
  _V_task_close(30);
}

TEST_F(SessionTest, AReferenceKeepsTheStructurePastTheEndOfItsSlot) {
  long base = fake::live_blocks();
  vm86* p = open_session(3);
  // This lookup takes a reference, which _vddi_release_vm86p gives back further down.
  vm86* held = _vddi_tid_to_vm86p(3);
  ASSERT_EQ(held, p);
  _V_task_close(3);
  // The close ends the session but drops just its own references, so the one from the lookup
  // remains.
  EXPECT_EQ(p->v_refcnt, 1);
  EXPECT_EQ(p->v_ended, 1);
  EXPECT_EQ(_V_pid_to_vm86p(3), nullptr);
  EXPECT_EQ(fake::log_count("_V_pid_to_vm86p: inconsistent task data\n"), 1);
  vm86* again = open_session(3);
  // The old structure is still allocated, so the reopened slot gets a different one.
  EXPECT_NE(again, p);
  _vddi_release_vm86p(held);
  _V_task_close(3);
  EXPECT_EQ(fake::live_blocks(), base);
}

TEST_F(SessionTest, ABoundProcessKeepsItsSessionUntilItLetsGo) {
  vm86* p = open_session(4);
  fake::set_process(200, 1000);
  _V_bind_session(p);
  fake::set_process(100, 1000);
  _V_task_close(4);  // the opener's close: the other binding still holds it
  EXPECT_EQ(p->v_refcnt, 1);
  fake::set_process(200, 1000);
  // Binding to null drops the last reference, held for process 200.
  _V_bind_session(nullptr);
}

TEST_F(SessionTest, TheGenericNodeLeavesAMachineProcessBoundToItsMachine) {
  inode generic{};
  generic.i_rdev = MKDEV(1, 7);
  file f{};
  vm86* p = open_session(5);
  ASSERT_EQ(nxe_get_vm86p(), p);
  EXPECT_EQ(vexal_fops.open(&generic, &f), 0);
  EXPECT_EQ(nxe_get_vm86p(), nullptr) << "any other process lets its session go";
  _V_bind_session(p);
  nxe_mark_vm86();
  EXPECT_EQ(vexal_fops.open(&generic, &f), 0);
  EXPECT_EQ(nxe_get_vm86p(), p) << "the machine's exit needs its session";
  nxe_clear_vm86();
  _V_task_close(5);
}

TEST_F(SessionTest, SyncWaiterIsWokenWithAnErrorWhenTheSlotEnds) {
  vm86* p = open_session(5);
  // The extra reference keeps the structure valid for the waiter while the slot is closed during
  // its sleep.
  vm86* held = _V_pid_to_vm86p(5);
  fake::on_sleep([] { _V_task_close(5); });
  s32 word = -1;
  EXPECT_EQ(_V_waitsync(held, 0x1, &word), ESRCH);
  // The result is not written on an error.
  EXPECT_EQ(word, -1);
  EXPECT_EQ(p->v_refcnt, 1);
  _V_release_vm86p(held);
}

TEST_F(SessionTest, WaitsyncReturnsTheWholeWordOnceAllBitsAreSet) {
  vm86* p = open_session(6);
  _V_setsync(p, 0x20);
  int sleeps = 0;
  // The first sleep sets 0x1 and the second 0x8, so a wait for 0x9 must go back to sleep once.
  fake::on_sleep([&] { _V_setsync(p, ++sleeps == 1 ? 0x1 : 0x8); });
  s32 word = 0;
  EXPECT_EQ(_V_waitsync(p, 0x9, &word), 0);
  EXPECT_EQ(sleeps, 2);
  // The whole word comes back, with the unrequested 0x20: 0x20 | 0x1 | 0x8 = 0x29. Clearing 0x21
  // then leaves 0x8.
  EXPECT_EQ(word, 0x29);
  _V_clearsync(p, 0x21);
  _V_readsync(p, &word);
  EXPECT_EQ(word, 0x8);
  fake::on_sleep(nullptr);
  fake::set_signal_pending(true);
  EXPECT_EQ(_V_waitsync(p, 0x2, &word), EINTR);
  fake::set_signal_pending(false);
  _V_task_close(6);
}

}  // namespace
