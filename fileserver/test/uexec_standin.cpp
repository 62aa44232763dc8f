// STAND-IN for the session monitor's child wait with its time-out, for the
// file server's tests: one SIGALRM alarm ends the wait.
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "site/uexec.h"

namespace {

volatile sig_atomic_t timed_out;

void on_alarm(int) { timed_out = 1; }

}  // namespace

void uwait_alarm(int dos_waits) {
  struct sigaction sa = {};
  sa.sa_handler = on_alarm;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
  timed_out = 0;
  alarm(dos_waits ? 30 : 1);
}

pid_t timed_wait(int *status) {
  for (;;) {
    errno = 0;
    pid_t pid = wait(status);
    if (pid >= 0 || errno != EINTR || timed_out) {
      alarm(0);
      return pid;
    }
  }
}
