// Several logical alarms on the one SIGALRM of the process.
#pragma once

#include <sys/types.h>

#include <ctime>

constexpr int SNOOZE_SLOTS = 4;

struct SnoozeSlot {
  void (*handler)(int);
  time_t expiry;
  int interval;  // 0: inactive
  int *flag;
};

extern SnoozeSlot snooze_table[SNOOZE_SLOTS];
// Clock and alarm used by vxl_snooze (time and alarm unless a test sets them).
extern time_t (*snooze_clock)();
extern unsigned (*snooze_alarm)(unsigned seconds);
// Time-out flag of the child wait.
extern int uwait_timed_out;

// first <= 0: set slot -first; first > 0: SIGALRM delivery. Answers alarm's result.
unsigned vxl_snooze(int first, int seconds, void (*handler)(int), int *flag);
void uwait_alarm(int dos_waits);
pid_t timed_wait(int *status);
