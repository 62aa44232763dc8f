// The display semaphore: two values through which crt asks the monitor to
// switch the terminal's character set.
#pragma once

#include <sys/types.h>

#include "crtsem.h"  // the key and the attach that crt shares

// The monitor's set, -1 when there is none.
extern int crt_sem_id;

// Creates this monitor's set, exclusively and private to its user; fatal on
// failure (a stale set of the same key included).
void crt_sem_create();
// Removes the monitor's set.
void crt_sem_remove();
// The SIGTRAP action: crt's request read, keyterm and crt signalled.
void ch_display_mode(int);
// Switches the terminal's PC character set (set_pc_charset).
extern void (*crt_charset_switch)(bool on);
// The action for a keyboard LED change.
void fixup_leds();
