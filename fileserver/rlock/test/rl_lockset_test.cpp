// Lock sets over System V semaphores, in a private IPC namespace.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdio>
#include <functional>
#include <ctime>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rlock/lockset.h"

namespace {

constexpr int KEY = 0x4c530001;

// Changes the kernel's semaphore limits for one test. The destructor writes the saved line back,
// also when a failed ASSERT leaves the test early; an empty saved means there is nothing to
// restore.
struct semLimits {
  char saved[128] = {};
  // Sets SEMMSL (per set) and SEMMNS (whole namespace); restores at the end.
  bool set(int perSet, int total) {
    FILE *f = fopen("/proc/sys/kernel/sem", "r");
    if (!f || !fgets(saved, sizeof saved, f)) return false;
    fclose(f);
    int msl, mns, opm, mni;
    if (sscanf(saved, "%d %d %d %d", &msl, &mns, &opm, &mni) != 4) return false;
    return write(perSet, total, opm, mni);
  }
  static bool write(int msl, int mns, int opm, int mni) {
    FILE *f = fopen("/proc/sys/kernel/sem", "w");
    if (!f) return false;
    fprintf(f, "%d %d %d %d\n", msl, mns, opm, mni);
    // The text is buffered, so a value the kernel rejects only shows when fclose flushes it.
    return fclose(f) == 0;
  }
  ~semLimits() {
    if (!saved[0]) return;
    FILE *f = fopen("/proc/sys/kernel/sem", "w");
    if (f) {
      fputs(saved, f);
      fclose(f);
    }
  }
};

// Lock sets count their semaphores from 1, the kernel from 0.
int semValue(const lockSet *h, int number) { return semctl(h->id, number - 1, GETVAL); }

class LockSet : public ::testing::Test {
 protected:
  lockSet *h = nullptr;
  void SetUp() override {
    h = lsNew(KEY, 0x77, 3, 3);
    ASSERT_NE(h, nullptr) << lsetErr;
  }
  // lsUnuse gives up the handle only; the set stays in the kernel until lsRmv. A set left behind
  // would make the next SetUp fail with LSERR_EXISTS.
  void TearDown() override {
    lsUnuse(h);
    EXPECT_EQ(lsRmv(KEY), 0);
  }
};

TEST_F(LockSet, NewSetIsFreeAndReadableByItsKey) {
  EXPECT_EQ(lsCount(h), 3);
  for (int n = 1; n <= 3; n++) EXPECT_EQ(semValue(h, n), LS_FREE);
  struct semid_ds ds;
  // On Linux the caller has to define this union for semctl itself.
  union {
    int val;
    struct semid_ds *buf;
  } arg;
  arg.buf = &ds;
  ASSERT_EQ(semctl(h->id, 0, IPC_STAT, arg), 0);
  EXPECT_EQ(ds.sem_perm.mode & 0777, 0666u);
  lockSet *other = lsUse(KEY);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(lsCount(other), 3);
  lsUnuse(other);
  EXPECT_EQ(lsNew(KEY, 0x77, 3, 3), nullptr);
  EXPECT_EQ(lsetErr, LSERR_EXISTS);
}

TEST_F(LockSet, ExclusiveAndSharedTakesAndTheirRelease) {
  // A negative number asks for exclusive use and takes all LS_FREE units, leaving 0. A positive
  // one asks for shared use and takes a single unit. The 0 ends the list.
  ASSERT_EQ(lsSet(h, LS_RETRY_INTR, -1, -2, 3, 0), 0);
  EXPECT_EQ(semValue(h, 1), 0);
  EXPECT_EQ(semValue(h, 2), 0);
  EXPECT_EQ(semValue(h, 3), LS_FREE - 1);
  EXPECT_EQ(lsTest(h), 1);
  EXPECT_EQ(lsSet(h, 0, 1, 0), -1);  // already holding
  EXPECT_EQ(lsetErr, LSERR_STATE);
  ASSERT_EQ(lsClr(h), 0);
  for (int n = 1; n <= 3; n++) EXPECT_EQ(semValue(h, n), LS_FREE);
  EXPECT_EQ(lsTest(h), 0);
  EXPECT_EQ(lsClr(h), -1);
  EXPECT_EQ(lsetErr, LSERR_STATE);
}

// Order goes by the number without its sign: -2, -1 ascends as signed values but names semaphore 2
// before 1, and 2, -2 names the same one twice.
TEST_F(LockSet, BadNumberListsAreRefusedAndNothingIsHeld) {
  struct {
    const char *what;
    std::function<int()> take;
  } cases[] = {
      {"not ascending", [&] { return lsSet(h, 0, -2, -1, 0); }},
      {"beyond the set", [&] { return lsSet(h, 0, 1, 4, 0); }},
      {"repeated", [&] { return lsSet(h, 0, 2, -2, 0); }},
      {"empty", [&] { return lsSet(h, 0, 0); }},
  };
  for (const auto &c : cases) {
    // Cleared so that the code left by the case before cannot satisfy the check.
    lsetErr = 0;
    EXPECT_EQ(c.take(), -1) << c.what;
    EXPECT_EQ(lsetErr, LSERR_PARAM) << c.what;
    EXPECT_EQ(lsTest(h), 0) << c.what;
  }
  for (int n = 1; n <= 3; n++) EXPECT_EQ(semValue(h, n), LS_FREE);
}

TEST(LockSetLimits, NineNumbersInOneTake) {
  lockSet *h = lsNew(KEY + 1, 0x77, 9, 9);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(lsSet(h, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0), -1);
  EXPECT_EQ(lsetErr, LSERR_NOSPACE);
  // Eight is the most one take accepts. That it succeeds also shows the refused nine left nothing
  // held, or it would fail with LSERR_STATE.
  EXPECT_EQ(lsSet(h, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0), 0);
  EXPECT_EQ(lsClr(h), 0);
  lsUnuse(h);
  EXPECT_EQ(lsRmv(KEY + 1), 0);
}

TEST(LockSetLimits, ArgumentChecks) {
  EXPECT_EQ(lsNew(0, 0x77, 1, 1), nullptr);
  EXPECT_EQ(lsetErr, LSERR_PARAM);
  // The smallest acceptable size, 4, is above the wanted size, 3.
  EXPECT_EQ(lsNew(KEY, 0x77, 4, 3), nullptr);
  EXPECT_EQ(lsetErr, LSERR_PARAM);
  EXPECT_EQ(lsUse(KEY + 7), nullptr);
  EXPECT_EQ(lsetErr, LSERR_SYSTEM);
  EXPECT_EQ(lsRmv(KEY + 7), -1);
}

TEST(LockSetLimits, SizeShrinksToWhatTheHostHasRoomFor) {
  semLimits limits;
  // With room for 5 semaphores in the namespace, the wanted 10 shrink to 5, which is still at
  // least the minimum of 3.
  ASSERT_TRUE(limits.set(32000, 5));
  lockSet *h = lsNew(KEY + 2, 0x77, 3, 10);
  ASSERT_NE(h, nullptr) << lsetErr;
  EXPECT_EQ(lsCount(h), 5);
  lsUnuse(h);
  EXPECT_EQ(lsRmv(KEY + 2), 0);
}

// Here 10 exceeds the limit of 8 per set, and the size is not reduced although 8 would satisfy the
// minimum of 3. semget gives the same EINVAL for this as for an existing set that is too small.
TEST(LockSetLimits, PerSetLimitBelowTheRequestIsRefusedAtOnce) {
  semLimits limits;
  ASSERT_TRUE(limits.set(8, 1000));
  EXPECT_EQ(lsNew(KEY + 3, 0x77, 3, 10), nullptr);
  EXPECT_EQ(lsetErr, LSERR_EXISTS);
}

TEST_F(LockSet, SharedTakeOfAnotherProcessWaitsForTheExclusiveHolder) {
  ASSERT_EQ(lsSet(h, LS_RETRY_INTR, -1, -2, -3, 0), 0);
  int up[2];
  ASSERT_EQ(pipe(up), 0);
  pid_t pid = fork();
  if (pid == 0) {
    // The child opens its own handle, because the inherited copy of h was made while the parent
    // was holding.
    lockSet *mine = lsUse(KEY);
    int ok = mine && lsSet(mine, LS_RETRY_INTR, 3, 0) == 0;
    char c = ok ? 'y' : 'n';
    _exit(write(up[1], &c, 1) == 1 && ok && lsClr(mine) == 0 ? 0 : 1);
  }
  close(up[1]);
  int waiting = 0;
  // Polls for at most 5 seconds (500 times 10 ms) until the kernel counts a process waiting for
  // the semaphore to rise.
  for (int i = 0; i < 500 && waiting == 0; i++) {
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    waiting = semctl(h->id, 2, GETNCNT);
  }
  EXPECT_EQ(waiting, 1);  // the child waits on semaphore 3
  char early = 0;
  // Non-blocking for this one read: an empty pipe then gives -1 at once, where a blocking read
  // would hang since the parent has not released yet. The flag is cleared again so that the next
  // read waits for the child.
  fcntl(up[0], F_SETFL, O_NONBLOCK);
  EXPECT_EQ(read(up[0], &early, 1), -1);  // and has not got it
  fcntl(up[0], F_SETFL, 0);
  ASSERT_EQ(lsClr(h), 0);
  char c = 0;
  EXPECT_EQ(read(up[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(up[0]);
}

// Globals, because a signal handler receives nothing but the signal number.
lockSet *waiter;
int reportFd = -1;
void reportHolding(int) {
  const char c = static_cast<char>('0' + lsTest(waiter));
  if (write(reportFd, &c, 1) != 1) _exit(3);
}

TEST_F(LockSet, SignalDuringAWaitingTakeSeesNothingHeldAndTheTakeGoesOn) {
  ASSERT_EQ(lsSet(h, LS_RETRY_INTR, -1, 0), 0);
  int up[2];
  ASSERT_EQ(pipe(up), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(up[0]);
    reportFd = up[1];
    waiter = lsUse(KEY);
    struct sigaction sa = {};
    sa.sa_handler = reportHolding;  // no SA_RESTART: the wait is interrupted
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
    const bool took = waiter && lsSet(waiter, LS_RETRY_INTR, -1, 0) == 0;
    const char c = static_cast<char>(took ? '0' + lsTest(waiter) : 'n');
    _exit(write(up[1], &c, 1) == 1 && lsClr(waiter) == 0 ? 0 : 1);
  }
  close(up[1]);
  int waiting = 0;
  for (int i = 0; i < 500 && waiting == 0; i++) {
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    waiting = semctl(h->id, 0, GETNCNT);
  }
  ASSERT_EQ(waiting, 1);
  // Sent only after the child is known to wait; an earlier signal could arrive before the handler
  // is installed and kill the child.
  kill(pid, SIGUSR1);
  char during = 0, after = 0;
  EXPECT_EQ(read(up[0], &during, 1), 1);
  EXPECT_EQ(during, '0');  // waiting is not holding
  // Released only after the handler's report was read, so the report surely dates from the wait.
  ASSERT_EQ(lsClr(h), 0);
  EXPECT_EQ(read(up[0], &after, 1), 1);
  EXPECT_EQ(after, '1');  // the interrupted take went on and succeeded
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(up[0]);
}

TEST_F(LockSet, HolderKilledWithSigkillLeavesTheSemaphoresFree) {
  int up[2];
  ASSERT_EQ(pipe(up), 0);
  pid_t pid = fork();
  if (pid == 0) {
    lockSet *mine = lsUse(KEY);
    // Taken without LS_NO_UNDO, so the kernel keeps an undo record for the child.
    char c = mine && lsSet(mine, LS_RETRY_INTR, -1, 2, -3, 0) == 0 ? 'y' : 'n';
    if (write(up[1], &c, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  close(up[1]);
  char c = 0;
  ASSERT_EQ(read(up[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(semValue(h, 1), 0);
  EXPECT_EQ(semValue(h, 2), LS_FREE - 1);
  kill(pid, SIGKILL);
  // The kernel applies the undo record while the process exits, before it can be reaped, so the
  // values below need no polling.
  waitpid(pid, nullptr, 0);
  for (int n = 1; n <= 3; n++) EXPECT_EQ(semValue(h, n), LS_FREE);
  close(up[0]);
}

// With LS_NO_UNDO the kernel returns nothing at exit: the one shared unit is lost until TearDown
// removes the set.
TEST_F(LockSet, WithoutUndoTheUnitsStayTakenAfterExit) {
  pid_t pid = fork();
  if (pid == 0) {
    lockSet *mine = lsUse(KEY);
    _exit(mine && lsSet(mine, LS_NO_UNDO, 2, 0) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(semValue(h, 2), LS_FREE - 1);
}

TEST_F(LockSet, NoWaitFailsAtOnceOnAHeldSemaphore) {
  ASSERT_EQ(lsSet(h, 0, -2, 0), 0);
  pid_t pid = fork();
  if (pid == 0) {
    lockSet *mine = lsUse(KEY);
    // An exclusive holder has taken every unit, so even a shared take would have to wait.
    // LS_NOWAIT turns that into an error, and the handle must not count as holding afterwards.
    _exit(mine && lsSet(mine, LS_NOWAIT, 2, 0) == -1 && lsetErr == LSERR_SYSTEM &&
                  lsTest(mine) == 0
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(lsClr(h), 0);
}

}  // namespace
