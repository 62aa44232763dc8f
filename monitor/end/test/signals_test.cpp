// The monitor's signal handling, each case in a child process of its own:
// the statuses that signals end the session with, the children's deaths, the
// count of unexpected signals, and the wait while the record-lock semaphore
// is held.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalogue_fix.h"
#include "core/mon_state.h"
#include "end/signals.h"
#include "launch/session_exit.h"
#include "mon_fixture.h"
#include "rlock/rlock.h"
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

// A stand-in for crt or keyterm: writes the number of each SIGIOT and
// signal 16 it gets to fd. Signals wait until it has the actions that the
// exec of crt would leave it.
pid_t recorder(int fd) {
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  pid_t pid = fork();
  if (pid != 0) {
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return pid;
  }
  for (int sig = 1; sig < NSIG; sig++) signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGIOT);
  sigaddset(&set, 16);
  sigprocmask(SIG_SETMASK, &set, nullptr);
  for (;;) {
    int sig = sigwaitinfo(&set, nullptr);
    if (sig > 0) dprintf(fd, "%d ", sig);
  }
}

// What a recorder wrote, up to and with its signal 16.
std::string recorded(int fd) {
  std::string text;
  char c;
  while (text.find("16 ") == std::string::npos) {
    ssize_t n = read(fd, &c, 1);
    if (n == 1) text += c;
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  return text;
}

// The monitor with crt and keyterm stand-ins, asked for a shell by keyterm;
// reports what each stand-in got and ends.
void shell_escape() {
  setup_signals();
  int crt[2], kt[2];
  if (pipe(crt) != 0 || pipe(kt) != 0) exit(3);
  mon.display_pid = recorder(crt[1]);
  mon.keyterm_pid = recorder(kt[1]);
  setenv("SHELL", "/bin/true", 1);
  raise(SIGIOT);
  std::string c = recorded(crt[0]);
  std::string k = recorded(kt[0]);
  signal(SIGCHLD, SIG_IGN);
  kill(mon.display_pid, SIGKILL);
  kill(mon.keyterm_pid, SIGKILL);
  fprintf(stderr, "crt: %skeyterm: %s\n", c.c_str(), k.c_str());
  _exit(0);
}

// The monitor (in a process group of its own, with crt and keyterm
// stand-ins) suspended twice by keyterm; its parent continues the group each
// time it stops. Ends with the monitor's status.
void suspend_twice() {
  pid_t monitor = fork();
  if (monitor == 0) {
    setpgid(0, 0);
    setup_signals();
    int crt[2], kt[2];
    if (pipe(crt) != 0 || pipe(kt) != 0) _exit(3);
    mon.display_pid = recorder(crt[1]);
    mon.keyterm_pid = recorder(kt[1]);
    std::string c, k;
    for (int i = 0; i < 2; i++) {
      raise(SIGTSTP);  // keyterm asks for a suspend; continued by the parent
      c += recorded(crt[0]);
      k += recorded(kt[0]);
    }
    signal(SIGCHLD, SIG_IGN);
    kill(mon.display_pid, SIGKILL);
    kill(mon.keyterm_pid, SIGKILL);
    fprintf(stderr, "crt: %skeyterm: %s\n", c.c_str(), k.c_str());
    _exit(0);
  }
  int status;
  while (waitpid(monitor, &status, WUNTRACED) == monitor && WIFSTOPPED(status)) kill(-monitor, SIGCONT);
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
}

TEST_F(SignalsTest, TwoSuspendsEachPauseAndContinueCrtAndKeyterm) {
  EXPECT_EXIT(suspend_twice(), ExitedWithCode(0), "crt: 6 16 6 16 keyterm: 6 16 6 16 \n");
}

TEST_F(SignalsTest, ShellEscapePausesAndContinuesCrtAndKeyterm) {
  EXPECT_EXIT(shell_escape(), ExitedWithCode(0), "crt: 6 16 keyterm: 6 16 \n");
}

}  // namespace
