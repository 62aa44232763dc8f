// Host timeouts: a function run once after a number of host ticks.
#pragma once

#include <hk/timer.h>
#include <hk/types.h>

typedef void (*timeout_fn)(void* arg);

struct lut_entry {
  lut_entry* next;
  lut_entry* prev;
  timeout_fn func;
  void* arg;
  u32 id;
  timer_list timer;
};
static_assert(sizeof(lut_entry) == 40, "timeout entry");

// Id of the timeout, or 0 when no entry could be allocated.
u32 timeout(timeout_fn func, void* arg, s32 ticks);
// Id 0 and ids not pending are ignored.
void untimeout(u32 id);
// Cancels every pending timeout (module unload).
void _V_untimeout_all();
