// The monitor's signal handling, each case in a child process of its own:
// the statuses that signals end the session with, the children's deaths, the
// count of unexpected signals, and the wait while the record-lock semaphore
// is held.
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "catalogue_fix.h"
#include "mon_fixture.h"
#include "mon_state.h"
#include "rlock.h"
#include "session_exit.h"
#include "signals.h"
#include "vxllog.h"

namespace {

using ::testing::ExitedWithCode;
using ::testing::KilledBySignal;

class SignalsTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    use_built_catalogue();
    exit_state = ExitState{};
    exit_state.serving = true;
  }
};

// A child that ends at once; SIGCHLD is blocked until its pid is recorded.
pid_t short_lived(sigset_t *old) {
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  sigprocmask(SIG_BLOCK, &chld, old);
  pid_t pid = fork();
  if (pid == 0) _exit(0);
  return pid;
}

TEST_F(SignalsTest, EndingSignalsGiveTheirStatus) {
  EXPECT_EXIT(
      {
        setup_signals();
        raise(SIGTERM);
      },
      ExitedWithCode(1), "");
  // The user's interrupt: the monitor dies by the signal itself.
  EXPECT_EXIT(
      {
        setup_signals();
        raise(SIGINT);
      },
      KilledBySignal(SIGINT), "");
  EXPECT_EXIT(
      {
        setup_signals();
        raise(SIGHUP);
      },
      KilledBySignal(SIGHUP), "");
}

TEST_F(SignalsTest, DeathOfTheVirtualMachineEndsTheSession) {
  EXPECT_EXIT(
      {
        setup_signals();
        sigset_t old;
        mon.vm_pid = short_lived(&old);
        sigsuspend(&old);
      },
      ExitedWithCode(1), "virtual machine has ended");
}

TEST_F(SignalsTest, DeathOfAGuestServerLeavesTheSessionRunning) {
  EXPECT_EXIT(
      {
        setup_signals();
        mon.vm_pid = getpid();  // any pid but the dying child's
        sigset_t old;
        pid_t pid = short_lived(&old);
        sigsuspend(&old);
        fprintf(stderr, "still serving\n");
        exit(sig_last_reaped == pid ? 0 : 3);
      },
      ExitedWithCode(0), "still serving");
}

TEST_F(SignalsTest, UnexpectedSignalsAreCounted) {
  struct Case {
    int before;  // unexpected signals already caught
    int status;
    const char *shown;
  };
  const Case cases[] = {{0, 10, "signal 21"}, {1, 14, ""}, {2, 14, ""}, {3, 14, ""}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.before);
    EXPECT_EXIT(
        {
          setup_signals();
          exit_state.unexpected = c.before;
          raise(SIGTTIN);
        },
        ExitedWithCode(c.status), c.shown);
  }
}

TEST_F(SignalsTest, InheritedHandlerEndsOnlyTheChild) {
  EXPECT_EXIT(
      {
        setup_signals();
        mon.srv_pid = getpid() + 1;  // as in a child forked from the monitor
        raise(SIGTERM);
      },
      ExitedWithCode(1), "");
}

TEST_F(SignalsTest, EndWaitsWhileTheRecordLockSemaphoreIsHeld) {
  ASSERT_EQ(rlockAttach(), 0);
  EXPECT_EXIT(
      {
        setup_signals();
        if (_rlSetLocks(0, 0) != 1) exit(4);
        raise(SIGTERM);
        fprintf(stderr, "ran on with the semaphore\n");
        _rlUnlock();  // the deferred SIGTERM now ends the session
        fprintf(stderr, "not reached\n");
      },
      ExitedWithCode(1), "ran on with the semaphore\n$");
  rlockRemove();
}

}  // namespace
