#include "signals.h"

#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "codeset.h"
#include "keyterm_state.h"
#include "vxllog.h"

namespace {

constexpr int kSignals[] = {KT_SIG_CONTINUE, SIGTRAP, SIGALRM, SIGIOT, SIGTERM};

volatile sig_atomic_t running = 1;  // clear while dos has the terminal (pause, shell, suspend)
volatile sig_atomic_t signal_count = 0;
volatile sig_atomic_t codepage_changed = 0;
volatile sig_atomic_t alarm_seen = 0;
volatile sig_atomic_t ending = 0;
sigset_t wait_mask;  // the mask while keyterm waits: the signals let in

void on_signal(int sig) {
  ++signal_count;
  switch (sig) {
    case KT_SIG_CONTINUE: running = 1; break;
    case SIGTRAP: codepage_changed = 1; break;
    case SIGALRM: alarm_seen = 1; break;
    case SIGIOT: running = 0; break;  // keyterm waiting already: still the one wait
    case SIGTERM: ending = 1; break;
  }
}

bool take(volatile sig_atomic_t *flag) { return __atomic_exchange_n(flag, 0, __ATOMIC_SEQ_CST) != 0; }

// What the signals asked for, but a pause.
void handle_requests() {
  if (ending) {
    kt_log(KT_LOG_ANY, "keyterm exiting due to SIGTERM\n");
    log_flush();
    exit(0);
  }
  if (take(&alarm_seen)) kt_log(KT_LOG_ANY, "SIGALRM\n");
  if (take(&codepage_changed)) kt_codepage_changed();
}

void wait_running() {
  while (!running) {
    sigsuspend(&wait_mask);
    handle_requests();
  }
}

void handle_signals() {
  handle_requests();
  if (running) return;
  kt_log(KT_LOG_ANY, "pause\n");
  wait_running();
  kt_log(KT_LOG_ANY, "continue\n");
}

}  // namespace

void kt_install_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &wait_mask);
  for (int sig : kSignals) sigdelset(&wait_mask, sig);
  struct sigaction action = {};
  action.sa_handler = on_signal;
  action.sa_mask = set;
  action.sa_flags = 0;
  for (int sig : kSignals) sigaction(sig, &action, nullptr);
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != kt.parent) ending = 1;  // dos went before the request took
}

void kt_wait_input(int fd) {
  for (;;) {
    handle_signals();
    sig_atomic_t before = signal_count;
    pollfd input = {fd, POLLIN, 0};
    int ready = ppoll(&input, 1, nullptr, &wait_mask);
    // After a signal the input is looked at again: a pause may have given it to a shell.
    if (signal_count != before) continue;
    if (ready > 0 || (ready < 0 && errno != EINTR)) return;
  }
}

void kt_wait_signal() {
  sigsuspend(&wait_mask);
  handle_signals();
}

void kt_request_and_wait(int sig) {
  running = 0;
  if (kt.parent > 1) kill(kt.parent, sig);
  wait_running();
}
