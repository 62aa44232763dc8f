// The display semaphore: two values through which crt asks the monitor to
// switch the terminal's character set.
#pragma once

#include <sys/types.h>

constexpr int CRT_SEM_VALUES = 2;
enum { CRT_SEM_MODE = 0, CRT_SEM_REQUEST = 1 };

// The key of a monitor's set: its process id + 0x80000000.
key_t crt_sem_key(pid_t monitor);
// The monitor's set, -1 when there is none.
extern int crt_sem_id;

// Creates this monitor's set, exclusively and private to its user; fatal on
// failure (a stale set of the same key included).
void crt_sem_create();
// The set of a monitor for a program that attaches to it: its id, or -1 unless
// it exists, has two values and belongs to this user with no access for others.
int crt_sem_attach(pid_t monitor);
// Removes the monitor's set.
void crt_sem_remove();
// The SIGTRAP action: crt's request read, keyterm and crt signalled.
void ch_display_mode(int);
// Switches the terminal's PC character set (set_pc_charset).
extern void (*crt_charset_switch)(bool on);
// The action for a keyboard LED change.
void fixup_leds();
