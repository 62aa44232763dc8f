/*
 * Runs several timers on the one SIGALRM. vxl_snooze either arms a slot or, called by the signal
 * handler, delivers the expired ones; after both it rescans the table and sets the alarm for the
 * slot due first, so each delivery arms the next. uwait_alarm and timed_wait work together through
 * uwait_timed_out, which an expired slot sets to end a wait for a child.
 */
#include "snooze.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

#include "mon_state.h"

SnoozeSlot snooze_table[SNOOZE_SLOTS];
int uwait_timed_out = 0;

namespace {
time_t clock_now() { return time(nullptr); }
unsigned real_alarm(unsigned seconds) { return alarm(seconds); }

void install_alarm_handler(void (*handler)(int)) {
  // The flags stay zero, without SA_RESTART, so the signal breaks a blocking wait with EINTR;
  // timed_wait depends on that.
  struct sigaction sa = {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, nullptr);
}

void spurious_alarm(int sig) { mon_log(MON_LOG_SNOOZE, "*** Spurious alarm signal (%d)\n", sig); }
void vxl_snooze_signal(int sig) { vxl_snooze(sig, 0, nullptr, nullptr); }
void sig_catcher(int) {}
}  // namespace

time_t (*snooze_clock)() = clock_now;
unsigned (*snooze_alarm)(unsigned) = real_alarm;

unsigned vxl_snooze(int first, int seconds, void (*handler)(int), int *flag) {
  mon_log(MON_LOG_SNOOZE, "+++ vxl_snooze (%d, %d, 0x%08x, 0x%08x)\n", first, seconds,
          unsigned(uintptr_t(handler)), unsigned(uintptr_t(flag)));
  time_t now = snooze_clock();
  if (first > 0) {
    for (int i = 0; i < SNOOZE_SLOTS; ++i) {
      SnoozeSlot &s = snooze_table[i];
      mon_log(MON_LOG_SNOOZE, "snooze <deliver> slot=%d interval=%2d epoch=%9ld now=%9ld\n", i, s.interval,
              long(s.expiry), long(now));
      if (s.interval == 0 || s.expiry > now) continue;
      // Made inactive before the handler runs, so a handler can arm the same slot again.
      s.interval = 0;
      if (s.flag) *s.flag = 1;
      if (s.handler) s.handler(first);
    }
  } else if (-first < SNOOZE_SLOTS) {
    SnoozeSlot &s = snooze_table[-first];
    s.handler = handler;
    s.expiry = now + seconds;
    s.interval = seconds;
    s.flag = flag;
    if (flag) *flag = 0;
  }
  long soonest = 0x10000;
  for (int i = 0; i < SNOOZE_SLOTS; ++i) {
    const SnoozeSlot &s = snooze_table[i];
    if (s.interval == 0) continue;
    long left = long(s.expiry - now);
    if (left < 0) left = 0;
    if (left < soonest) soonest = left;
    mon_log(MON_LOG_SNOOZE, "snooze <soonest> slot=%d interval=%2d epoch=%9ld now=%9ld soonest=%ld\n", i,
            s.interval, long(s.expiry), long(now), soonest);
  }
  unsigned seconds_set = 0;
  if (soonest < 0x10000) {
    install_alarm_handler(vxl_snooze_signal);
    // One second is added because alarm(0) would cancel the alarm instead of firing at once: an
    // overdue slot gives 1, one with 5 seconds left gives 6.
    seconds_set = unsigned(soonest + 1);
  } else {
    install_alarm_handler(spurious_alarm);
  }
  mon_log(MON_LOG_SNOOZE, "*** snooze alarm(%u)\n", seconds_set);
  return snooze_alarm(seconds_set);
}

void uwait_alarm(int dos_waits) { vxl_snooze(-1, dos_waits ? 30 : 1, sig_catcher, &uwait_timed_out); }

pid_t timed_wait(int *status) {
  for (;;) {
    errno = 0;
    pid_t pid = wait(status);
    // An alarm for another slot also interrupts the wait; only the time-out flag makes that final.
    if (pid >= 0 || errno != EINTR || uwait_timed_out) return pid;
  }
}
