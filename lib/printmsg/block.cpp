// Waiting for Enter after a message.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "printmsg.h"

namespace {

volatile sig_atomic_t wait_timed_out;

void on_wait_alarm(int) { wait_timed_out = 1; }

// Runs our own alarm while alive and gives the caller's alarm back afterwards,
// less the time spent; one that ran out meanwhile is delivered at once.
struct alarmScope {
  unsigned caller_left = 0;
  time_t started = 0;
  struct sigaction caller_action {};

  explicit alarmScope(int seconds) {
    caller_left = alarm(0);
    started = time(nullptr);
    struct sigaction ours {};
    ours.sa_handler = on_wait_alarm;
    sigemptyset(&ours.sa_mask);
    sigaction(SIGALRM, &ours, &caller_action);
    wait_timed_out = 0;
    alarm(static_cast<unsigned>(seconds));
  }
  ~alarmScope() {
    alarm(0);
    sigaction(SIGALRM, &caller_action, nullptr);
    if (!caller_left) return;
    time_t spent = time(nullptr) - started;
    if (spent < static_cast<time_t>(caller_left))
      alarm(caller_left - static_cast<unsigned>(spent));
    else
      raise(SIGALRM);
  }
};

void read_one_character() {
  char c;
  while (read(0, &c, 1) < 0 && errno == EINTR && !wait_timed_out) {
  }
}

}  // namespace

void block_func(int seconds) {
  fputs(get_nls_string("ENTER_TO_CONT", "\nPress Enter to continue "), stdout);
  fflush(stdout);
  wait_timed_out = 0;
  if (seconds > 0) {
    alarmScope scope(seconds);
    read_one_character();
  } else {
    read_one_character();
  }
  fputs("\n", stdout);
  fflush(stdout);
}
