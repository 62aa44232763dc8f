// Host timeouts and session callouts under stepped jiffies.
#include <vector>

#include "core/callouts.h"
#include "core/timeouts.h"
#include "test/module_fixture.h"

namespace {

// Checks session callouts and host timeouts by letting their functions append an argument to
// g_ran, whose contents then show what ran and in which order. The fixture opens session 0 for
// each test and empties g_ran first, as it is shared by all tests. Session callouts need clock,
// which steps the host ticks and then delivers the timer event; host timeouts run from fake::tick
// alone.
std::vector<u32> g_ran;
void record(u32 arg) { g_ran.push_back(arg); }
// The pointer is recorded as a number and not followed, so tests may pass small integers such as
// 7.
void record_ptr(void* arg) { g_ran.push_back(u32(reinterpret_cast<uintptr_t>(arg))); }

class CalloutTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    g_ran.clear();
    p = open_session(0);
  }
  void TearDown() override {
    _V_task_close(0);
    ModuleTest::TearDown();
  }
  // Steps n ticks and lets the virtual clock process the session's callouts.
  void clock(unsigned n) {
    fake::tick(n);
    _V_timer_event(p);
  }
  vm86* p = nullptr;
};

TEST_F(CalloutTest, MillisecondsRoundToTicks) {
  struct {
    s32 ms;
    unsigned ticks;
  } cases[] = {{4, 0}, {5, 1}, {15, 2}, {100, 10}};
  // A tick is 10 ms here and halves round up: 4 ms gives 0 ticks, 5 ms gives 1 and 15 ms gives 2.
  for (const auto& c : cases) {
    g_ran.clear();
    ASSERT_NE(_V_timeout(p, record, 1, c.ms, CALLOUT_TIMED), 0u);
    // With 0 ticks there is no earlier moment to check, and c.ticks - 1 would wrap around as
    // unsigned.
    if (c.ticks) {
      clock(c.ticks - 1);
      EXPECT_TRUE(g_ran.empty()) << c.ms << " ms ran early";
    }
    clock(1);
    EXPECT_EQ(g_ran.size(), 1u) << c.ms << " ms";
    EXPECT_EQ(p->v_irbits & VI_TIMED_CALLOUTS, 0u);
  }
}

TEST_F(CalloutTest, TimedCalloutsRunInExpiryThenArrivalOrder) {
  _V_timeout(p, record, 3, 50, CALLOUT_TIMED);
  _V_timeout(p, record, 1, 20, CALLOUT_TIMED);
  _V_timeout(p, record, 2, 20, CALLOUT_TIMED);
  _V_timeout(p, record, 9, 0, CALLOUT_AT_SLEEP);
  // c_ticks holds the distance from the callout before it: 20 ms is 2 ticks, the second 20 ms adds
  // 0, and 50 ms adds 5 - 2 = 3.
  EXPECT_EQ(p->callout_tab[0].c_ticks, 2);
  EXPECT_EQ(p->callout_tab[1].c_ticks, 0);
  EXPECT_EQ(p->callout_tab[2].c_ticks, 3);
  clock(2);
  EXPECT_EQ(g_ran, (std::vector<u32>{1, 2}));
  EXPECT_NE(p->v_irbits & VI_TIMED_CALLOUTS, 0u);
  clock(3);
  EXPECT_EQ(g_ran, (std::vector<u32>{1, 2, 3}));
  // The callout left over is the one waiting for sleep, which the timer event does not run.
  EXPECT_EQ(p->callout_count, 1);
  EXPECT_EQ(p->v_irbits & VI_TIMED_CALLOUTS, 0u);
}

TEST_F(CalloutTest, TheEighthCalloutIsRefusedAndBadFlagsToo) {
  // A refused flag value uses no entry, so seven callouts still fit afterwards.
  EXPECT_EQ(_V_timeout(p, record, 0, 10, 0x8), 0u);
  for (int i = 0; i < 7; ++i) EXPECT_NE(_V_timeout(p, record, u32(i), 10, CALLOUT_TIMED), 0u);
  EXPECT_EQ(_V_timeout(p, record, 7, 10, CALLOUT_AT_SWITCH), 0u);
  EXPECT_EQ(p->callout_count, 7);
  // The refused callout must not leave its flag set in v_irbits with nothing behind it.
  EXPECT_EQ(p->v_irbits & VI_SWITCH_CALLOUTS, 0u);
}

TEST_F(CalloutTest, SleepEventLeavesTimedAndSwitchCalloutsInPlace) {
  _V_timeout(p, record, 1, 30, CALLOUT_TIMED);
  _V_timeout(p, record, 2, 0, CALLOUT_AT_SLEEP);
  _V_timeout(p, record, 3, 0, CALLOUT_AT_SWITCH);
  _V_timeout(p, record, 4, 0, CALLOUT_AT_SLEEP);
  _V_proc_event(p, CALLOUT_AT_SLEEP);
  EXPECT_EQ(g_ran, (std::vector<u32>{2, 4}));
  EXPECT_EQ(p->callout_count, 2);
  EXPECT_EQ(p->v_irbits & VI_SLEEP_CALLOUTS, 0u);
  EXPECT_NE(p->v_irbits & VI_SWITCH_CALLOUTS, 0u);
  _V_proc_event(p, CALLOUT_AT_SWITCH);
  EXPECT_EQ(g_ran.back(), 3u);
  clock(3);
  EXPECT_EQ(g_ran.back(), 1u);
}

TEST_F(CalloutTest, CancelGivesTheRemainingTimeToTheSuccessor) {
  _V_timeout(p, record, 1, 20, CALLOUT_TIMED);
  u32 id = _V_timeout(p, record, 2, 20, CALLOUT_TIMED);
  _V_timeout(p, record, 3, 50, CALLOUT_TIMED);
  u32 first = p->callout_tab[0].c_id;
  EXPECT_EQ(_V_timeout_cancel(p, first), first);
  EXPECT_EQ(p->callout_tab[0].c_id, id);
  // The cancelled head had 2 ticks and its successor 0. The successor takes over the 2, so the
  // third, 3 ticks further on, is still due at tick 5.
  EXPECT_EQ(p->callout_tab[0].c_ticks, 2);
  clock(5);
  EXPECT_EQ(g_ran, (std::vector<u32>{2, 3}));
}

TEST_F(CalloutTest, HostTimeoutRunsOnceAtItsTick) {
  u32 id = timeout(record_ptr, reinterpret_cast<void*>(7), 3);
  ASSERT_NE(id, 0u);
  fake::tick(2);
  EXPECT_TRUE(g_ran.empty());
  fake::tick(1);
  EXPECT_EQ(g_ran, (std::vector<u32>{7}));
  untimeout(id);  // already ran: nothing
  fake::tick(5);
  EXPECT_EQ(g_ran.size(), 1u);
  EXPECT_EQ(fake::pending_timers(), 0);
}

TEST_F(CalloutTest, CancelledHostTimeoutNeverRuns) {
  u32 a = timeout(record_ptr, reinterpret_cast<void*>(1), 2);
  u32 b = timeout(record_ptr, reinterpret_cast<void*>(2), 2);
  EXPECT_NE(a, b);
  untimeout(a);
  untimeout(0);
  fake::tick(2);
  EXPECT_EQ(g_ran, (std::vector<u32>{2}));
  // Makes the next allocation fail, which timeout reports as id 0.
  fake::fail_kmalloc(0, 1);
  EXPECT_EQ(timeout(record_ptr, nullptr, 1), 0u);
  EXPECT_EQ(fake::log_count("Vexal: timeout: kmalloc failed\n"), 1);
}

TEST_F(CalloutTest, ASessionsTimersDoNotOutliveIt) {
  vm86* q = open_session(1);
  // Closing the session cancels the timeouts whose ids are stored in these two fields.
  q->timeout_id = timeout(record_ptr, q, 10);
  q->v_mouse_timeout_id = timeout(record_ptr, q, 20);
  ASSERT_EQ(fake::pending_timers(), 2);
  _V_task_close(1);
  EXPECT_EQ(fake::pending_timers(), 0);
  // Goes past both deadlines, 10 and 20, so a timer left behind would have shown up in g_ran.
  fake::tick(30);
  EXPECT_TRUE(g_ran.empty());
}

}  // namespace
