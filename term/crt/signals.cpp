/*
 * Carries requests from signals to the main loop through shared flags and counters. on_signal
 * records what came and sets crt_wake so that the loop leaves its wait; crt_handle_signals then
 * ends crt, switches the view or pauses through crt_wait_for. crt.rows and crt.parent must be set
 * beforehand, as the handler and end_if_over rely on them.
 */
#include "signals.h"

#include <curses.h>
#include <poll.h>
#include <sys/prctl.h>
#include <term.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include "cell_out.h"
#include "crt_state.h"
#include "output.h"
#include "vxllog.h"

volatile sig_atomic_t crt_redraw = 0;
volatile sig_atomic_t crt_wake = 0;
volatile sig_atomic_t crt_paused = 0;
volatile sig_atomic_t crt_cs_waiting = 0;
volatile sig_atomic_t crt_ending = 0;

namespace {

constexpr int kSignals[] = {CRT_SIG_REDRAW, SIGFPE, SIGIOT, SIGTERM, CRT_SIG_PARENT_GONE};
constexpr time_t kWaitSeconds = 2;

volatile sig_atomic_t signal_count = 0;  // every signal handled
volatile sig_atomic_t pause_count = 0;   // signal_count when the last SIGIOT came
volatile sig_atomic_t pause_asked = 0;
volatile sig_atomic_t view_flips = 0;
volatile sig_atomic_t seen_bits = 0;  // which signals came, for the log
sig_atomic_t flips_done = 0;

enum : int { SEEN_UPDOWN = 1, SEEN_REDRAW = 2, SEEN_PAUSE = 4, SEEN_TERM = 8 };

void on_signal(int sig) {
  ++signal_count;
  switch (sig) {
    case SIGFPE:
      seen_bits |= SEEN_UPDOWN;
      if (crt.rows < CRT_GUEST_ROWS) {
        ++view_flips;
        crt_redraw = crt_wake = 1;
      }
      break;
    case CRT_SIG_REDRAW:
      seen_bits |= SEEN_REDRAW;
      // During a pause this signal only adds to signal_count, which ends the pause; take_pause
      // then asks for the redraw itself.
      if (!crt_paused && !crt_cs_waiting) crt_redraw = crt_wake = 1;
      crt_cs_waiting = 0;
      break;
    case SIGIOT:
      seen_bits |= SEEN_PAUSE;
      crt_paused = pause_asked = 1;
      // Taken after the increment above: a SIGIOT counted as 5 stores 5 and the next signal makes
      // 6, so pause_over is true even if that signal came before the wait began.
      pause_count = signal_count;
      crt_wake = 1;
      break;
    case SIGTERM:
      seen_bits |= SEEN_TERM;
      crt_ending = crt_wake = 1;
      break;
    default:  // the parent died
      crt_wake = 1;
      break;
  }
}

sigset_t crt_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kSignals) sigaddset(&set, sig);
  return set;
}

void end_if_over() {
  if (crt_ending) {
    crt_log(CRT_LOG_GENERAL, "Crt caught signal %d\n", SIGTERM);
    log_flush();
    exit(0);
  }
  if (getppid() != crt.parent) {
    crt_log(CRT_LOG_GENERAL, "parent %d has gone\n", int(crt.parent));
    log_flush();
    exit(CRT_EXIT_PARENT_GONE);
  }
}

bool pause_over() { return signal_count != pause_count; }

// SIGIOT: the terminal goes back to dos as a shell would want it (cursor
// shown, whole-screen scrolling, plain attributes) until the next signal.
void take_pause() {
  crt_log(CRT_LOG_GENERAL, "PAUSE\n");
  if (crt.cursor_hidden) scr_cap(cursor_normal);
  crt.cursor_hidden = false;
  if (crt.scroll_region && (crt.region_top != 0 || crt.region_bottom != crt.rows - 1)) {
    scr_cap(tiparm(change_scroll_region, 0, crt.rows - 1));
    crt.region_top = 0;
    crt.region_bottom = crt.rows - 1;
  }
  send_attr(0x07);
  scr_flush();
  crt_wait_for(pause_over);
  crt_paused = 0;
  crt_redraw = crt_wake = 1;
}

}  // namespace

bool crt_take(volatile sig_atomic_t *flag) { return __atomic_exchange_n(flag, 0, __ATOMIC_SEQ_CST) != 0; }

void crt_install_signals() {
  struct sigaction action = {};
  action.sa_handler = on_signal;
  action.sa_mask = crt_signal_set();
  action.sa_flags = 0;
  for (int sig : kSignals) sigaction(sig, &action, nullptr);
  // If the parent died before this call no signal comes; end_if_over still notices, by getppid.
  prctl(PR_SET_PDEATHSIG, CRT_SIG_PARENT_GONE);
}

void crt_handle_signals() {
  int seen = __atomic_exchange_n(&seen_bits, 0, __ATOMIC_SEQ_CST);
  if (seen & SEEN_UPDOWN) crt_log(CRT_LOG_GENERAL, "UPDOWN\n");
  if (seen & SEEN_REDRAW) crt_log(CRT_LOG_GENERAL, "REDRAW\n");
  end_if_over();
  // Read once, so that a flip arriving meanwhile is kept for the next call. Only the parity
  // matters: 3 new flips switch the view, 2 leave it.
  sig_atomic_t flips = view_flips;
  if ((flips - flips_done) & 1) crt.bottom_view = !crt.bottom_view;
  flips_done = flips;
  if (crt_take(&pause_asked)) take_pause();
}

// Signals stay blocked while done is tested, and ppoll lets them in only as it sleeps, so none is
// missed between the test and the sleep. The two-second limit repeats the parent check even when
// no signal comes.
void crt_wait_for(bool (*done)()) {
  sigset_t block = crt_signal_set(), old;
  sigprocmask(SIG_BLOCK, &block, &old);
  for (;;) {
    end_if_over();
    if (done()) break;
    timespec two_seconds = {kWaitSeconds, 0};
    ppoll(nullptr, 0, &two_seconds, &old);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
}
