// The alarm multiplexer on an injected clock and alarm.
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "core/snooze.h"
#include "mon_fixture.h"

namespace {
time_t fake_now = 1000;
std::vector<unsigned> alarms;
std::vector<int> fired;

time_t fake_clock() { return fake_now; }
unsigned fake_alarm(unsigned seconds) {
  alarms.push_back(seconds);
  return 0;
}
void slot0(int) { fired.push_back(0); }
void slot2(int) { fired.push_back(2); }

class SnoozeTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    snooze_clock = fake_clock;
    // Alarms are recorded and not set, so no real SIGALRM arrives; the tests deliver it by calling
    // vxl_snooze with the signal number.
    snooze_alarm = fake_alarm;
    for (SnoozeSlot &s : snooze_table) s = SnoozeSlot{nullptr, 0, 0, nullptr};
    fake_now = 1000;
    alarms.clear();
    fired.clear();
  }
};

TEST_F(SnoozeTest, EarliestSlotDrivesTheAlarm) {
  int flag2 = 7;
  vxl_snooze(0, 5, slot0, nullptr);
  vxl_snooze(-2, 3, slot2, &flag2);
  EXPECT_EQ(flag2, 0);
  // Each value is the time left for the earliest slot plus one: 5 + 1, then 3 + 1.
  EXPECT_EQ(alarms, (std::vector<unsigned>{6, 4}));
  // At 1003 slot 2 is due, while slot 0 runs until 1005.
  fake_now += 3;
  vxl_snooze(SIGALRM, 0, nullptr, nullptr);
  EXPECT_EQ(fired, std::vector<int>{2});
  EXPECT_EQ(flag2, 1);
  EXPECT_EQ(alarms.back(), 3u);  // slot 0 has 2 seconds left
  fake_now += 2;
  vxl_snooze(SIGALRM, 0, nullptr, nullptr);
  EXPECT_EQ(fired, (std::vector<int>{2, 0}));
  EXPECT_EQ(alarms.back(), 0u);
  // Fired slots stay inactive.
  vxl_snooze(SIGALRM, 0, nullptr, nullptr);
  EXPECT_EQ(fired.size(), 2u);
}

TEST_F(SnoozeTest, ZeroSecondsCancels) {
  int flag = 1;
  vxl_snooze(-1, 0, slot0, &flag);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(snooze_table[1].interval, 0);
  EXPECT_EQ(alarms, std::vector<unsigned>{0});
  // With no slot left the signal only logs.
  struct sigaction sa;
  // The handler is installed for real even though the alarm is faked, so raise below reaches it
  // and would end the process under SIG_DFL.
  sigaction(SIGALRM, nullptr, &sa);
  EXPECT_NE(sa.sa_handler, SIG_DFL);
  raise(SIGALRM);
  EXPECT_TRUE(fired.empty());
}

TEST_F(SnoozeTest, OverdueSlotFiresAtTheNextSignal) {
  vxl_snooze(0, 5, slot0, nullptr);
  fake_now += 60;
  // Arming a slot delivers nothing: slot 0 expired at 1005 and the clock says 1060, yet it waits
  // for the next signal.
  vxl_snooze(-2, 10, slot2, nullptr);
  EXPECT_EQ(alarms.back(), 1u);  // overdue counts as 0 seconds
  vxl_snooze(SIGALRM, 0, nullptr, nullptr);
  EXPECT_EQ(fired, std::vector<int>{0});
  // Slot 2 still has its 10 seconds, plus one.
  EXPECT_EQ(alarms.back(), 11u);
}

TEST_F(SnoozeTest, ChildWait) {
  uwait_alarm(1);
  EXPECT_EQ(alarms.back(), 31u);
  // Uses the same slot again, so the 30 seconds are replaced by 1.
  uwait_alarm(0);
  EXPECT_EQ(alarms.back(), 2u);
  EXPECT_EQ(uwait_timed_out, 0);
  pid_t child = fork();
  if (child == 0) _exit(3);
  int status = 0;
  EXPECT_EQ(timed_wait(&status), child);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  // No child is left, so wait fails with an error other than EINTR and the loop ends.
  EXPECT_EQ(timed_wait(&status), -1);
}
}  // namespace
