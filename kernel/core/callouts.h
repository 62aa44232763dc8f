// Per-session callouts: timed, or run when the machine sleeps or is switched out.
#pragma once

#include <hk/types.h>

#include "session.h"

enum : u32 {
  CALLOUT_AT_SLEEP = 0x1,
  CALLOUT_AT_SWITCH = 0x2,
  CALLOUT_TIMED = 0x4,
};

// Callout id, or 0 when the table is full or flags name no kind.
u32 _V_timeout(vm86* vm86p, callout_fn func, u32 arg, s32 milliseconds, u32 flags);
u32 _V_timeout_cancel(vm86* vm86p, u32 id);
// A callout that re-registers itself: registered only when no entry with the
// same function and argument is in the table; the entry's id, or 0 as above.
u32 _V_timeout_once(vm86* vm86p, callout_fn func, u32 arg, s32 milliseconds, u32 flags);
// Removes every entry with that function and argument.
void _V_timeout_cancel_func(vm86* vm86p, callout_fn func, u32 arg);
// Runs the event callouts whose flags meet the mask.
void _V_proc_event(vm86* vm86p, u32 mask);
// Runs the timed callouts that are due.
void _V_timer_event(vm86* vm86p);
