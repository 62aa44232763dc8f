// Lock order check, acquisition and waits, and allocation rollback of the lock tables.
#include "test/module_fixture.h"
#include "core/nxe_probe.h"

namespace {

using LockTest = ModuleTest;

TEST_F(LockTest, IncreasingLevelsPassAndDecreasingOnesAreReported) {
  _V_vexaldebug = 1;
  u32 before = _V_lock_order_faults;
  {
    // Levels must rise as locks are taken: _V_refcnt_lock is 184 and _V_task_lock 188, so this
    // order is accepted.
    LockHold refs(_V_refcnt_lock, LockHold::kPlain);
    LockHold table(_V_task_lock, LockHold::kPlain);
  }
  EXPECT_EQ(_V_lock_order_faults, before);
  {
    LockHold table(_V_task_lock, LockHold::kPlain);
    // Taking 184 while 188 is held goes down a level and counts as one fault, though the lock is
    // still taken.
    LockHold refs(_V_refcnt_lock, LockHold::kPlain);
  }
  EXPECT_EQ(_V_lock_order_faults, before + 1);
  EXPECT_EQ(fake::log_count("_V_refcnt_lock (184) while holding _V_task_lock (188)"), 1) << fake::log();
}

TEST_F(LockTest, OneProcessorTakesALockTwiceWithoutHanging) {
  unsigned long f1 = _V_lock_plain(_V_task_lock);
  unsigned long f2 = _V_lock_plain(_V_task_lock);
  // The word is 1 after two acquisitions, so it does not count them. The releases run in reverse
  // order, each with the flags its own acquisition returned.
  EXPECT_EQ(_V_task_lock->word, 1u);
  _V_unlock(_V_task_lock, f2);
  _V_unlock(_V_task_lock, f1);
  EXPECT_EQ(_V_task_lock->word, 0u);
}

TEST_F(LockTest, MaskedFormDisablesInterruptsUntilRelease) {
  unsigned long f = _V_lock_masked(_V_timeout_lock);
  // The masked form clears the interrupt flag, and unlocking with the returned flags brings it
  // back.
  EXPECT_EQ(hk_save_flags() & X86_EFLAGS_IF, 0u);
  _V_unlock(_V_timeout_lock, f);
  EXPECT_NE(hk_save_flags() & X86_EFLAGS_IF, 0u);
}

TEST_F(LockTest, SignalEndsOnlyTheInterruptibleWaitAndTheLockIsHeldAgain) {
  vm86* p = open_session(0);
  fake::set_signal_pending(true);
  bool word_free_while_asleep = false;
  // Runs while the waiter sleeps and notes whether the wait released the lock, without which no
  // waker could take it.
  fake::on_sleep([&] { word_free_while_asleep = p->vxl_v_vm86lock->word == 0; });
  unsigned long f = _V_lock_plain(p->vxl_v_vm86lock);
  EXPECT_NE(_V_vxlcv_wait_sig(p->v_sync_cv, p->vxl_v_vm86lock), 0);
  EXPECT_TRUE(word_free_while_asleep);
  // The lock is held again even when a signal ended the wait, so the caller unlocks on both paths.
  EXPECT_EQ(p->vxl_v_vm86lock->word, 1u);
  // The signal is still pending here, yet this form of the wait returns 0.
  EXPECT_EQ(_V_vxlcv_wait_nosig(p->v_sync_cv, p->vxl_v_vm86lock), 0);
  _V_unlock(p->vxl_v_vm86lock, f);
  fake::set_signal_pending(false);
  _V_task_close(0);
}

TEST_F(LockTest, WaitingWithASecondLockHeldIsReported) {
  vm86* p = open_session(0);
  _V_vexaldebug = 1;
  fake::on_sleep([] {});
  u32 before = _V_lock_order_faults;
  unsigned long f1 = _V_lock_plain(_V_refcnt_lock);
  unsigned long f2 = _V_lock_plain(p->vxl_v_vm86lock);
  // The wait is given just the session lock, so _V_refcnt_lock would stay held through the sleep;
  // that is what the check reports.
  _V_vxlcv_wait_nosig(p->v_sync_cv, p->vxl_v_vm86lock);
  _V_unlock(p->vxl_v_vm86lock, f2);
  _V_unlock(_V_refcnt_lock, f1);
  EXPECT_GT(_V_lock_order_faults, before);
  _V_vexaldebug = 0;
  _V_task_close(0);
}

TEST_F(LockTest, LockIsMineAlwaysAnswersOne) { EXPECT_EQ(_vddi_lock_is_mine(), 1); }

TEST_F(LockTest, SessionLockAllocationRollsBackAtEveryStep) {
  long base = fake::live_blocks();
  // The pool page, two locks and eight condition variables: fail each in turn.
  for (unsigned pass = 0; pass < 11; ++pass) {
    // The first argument is the number of allocations to let through before the failing one, so
    // pass 0 fails the very first.
    fake::fail_kmalloc(pass, 1);
    EXPECT_EQ(_V_alloc_vm86p(), nullptr) << "failing allocation " << pass;
    EXPECT_EQ(fake::live_blocks(), base) << "failing allocation " << pass;
  }
  // Eleven passes give ten messages, one for each of the two locks and eight condition variables;
  // the failed pool page does not log this one.
  EXPECT_EQ(fake::log_count("Vexal: _V_alloc_vm86p(): MP-Lock allocation failure"), 10);
  // Switches the injected failure off, so that the open below gets all its allocations.
  fake::fail_kmalloc(0, 0);
  EXPECT_EQ(_V_task_open(0), 0);
  _V_task_close(0);
  EXPECT_EQ(fake::live_blocks(), base);
}

// Loads that must fail leave nothing behind.
struct FailedLoad : testing::Test {
  // Resets the fakes without loading the module, because these tests call init_module themselves
  // and inspect its result.
  void SetUp() override { fake::reset(); }
  // A failed load must give back its memory, device and hooks, and also set the global lock
  // pointers to null again.
  void expect_nothing_left() {
    EXPECT_EQ(fake::live_blocks(), 0);
    EXPECT_EQ(fake::device("Vexal"), nullptr);
    for (int id : {0, 1, 2, 3, 6}) EXPECT_EQ(fake::hook(id), nullptr) << "hook " << id;
    for (vxllock* l : {_V_portlock, _V_vectlock, _V_memio_lock, _V_refcnt_lock, _V_saved_idtfns_lock, _V_task_lock,
                       _V_memlist_lock, _V_timeout_lock, _V_vm_list_lock})
      EXPECT_EQ(l, nullptr);
  }
};

TEST_F(FailedLoad, EachGlobalLockAllocationFailureFailsTheLoad) {
  for (unsigned pass = 0; pass < 9; ++pass) {
    // The reset also empties the log, so the message is counted once per pass rather than added up
    // over the passes.
    fake::reset();
    fake::fail_kmalloc(pass, 1);
    EXPECT_EQ(init_module(), -ENOMEM) << "lock " << pass;
    EXPECT_EQ(fake::log_count("Vexal: _V_vexalinit(): Couldn't allocate global locks"), 1);
    expect_nothing_left();
  }
  fake::reset();
  // A load after nine failed ones must succeed, so the failures left no state that would stop it.
  ASSERT_EQ(init_module(), 0);
  cleanup_module();
  EXPECT_EQ(fake::live_blocks(), 0);
}

TEST_F(FailedLoad, ATakenHookFailsTheLoadAndRemovesTheOthers) {
  // With one hook already occupied the install fails part way, and the hooks that did go in must
  // be removed.
  fake::take_hook(NXE_HOOK_EXIT);
  EXPECT_EQ(init_module(), -EBUSY);
  EXPECT_EQ(fake::log_count("Unable to install context hooks"), 1);
  expect_nothing_left();
}

TEST_F(FailedLoad, FullInterfaceWithoutWaitFunctionsIsRefused) {
  // The first argument selects the full interface, the second says whether it offers wait
  // functions. The full interface without them is refused with -EINVAL.
  fake::set_nxe(true, false);
  EXPECT_EQ(init_module(), -EINVAL);
  EXPECT_EQ(fake::log_count("<3>Invalid NXE: get a new nxe\n"), 1);
  expect_nothing_left();
}

TEST_F(FailedLoad, OldInterfaceLoadsWithOneProcessorAndNoWaitFunctions) {
  fake::set_nxe(false, false);
  // The old interface may lack the wait functions: the load succeeds, and the processor count is
  // then 1.
  ASSERT_EQ(init_module(), 0);
  EXPECT_EQ(_V_nxe_version, 1u);
  EXPECT_EQ(_V_num_cpus, 1u);
  EXPECT_EQ(_V_nxe_svwait_func, nullptr);
  cleanup_module();
  EXPECT_EQ(fake::live_blocks(), 0);
}

}  // namespace
