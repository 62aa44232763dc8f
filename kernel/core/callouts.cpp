// The session's callout table: timed entries first in expiry order, each
// counting host ticks after its predecessor; event entries after them.
#include <hk/kernel.h>

#include "callouts.h"
#include "locks.h"

namespace {

// Queues functions to run later for a session and runs them when their time or event comes.
// Registration sorts timed entries into the session's table as differences between neighbours, so
// the timer routine only has to look at the front. The table, the v_irbits flags that tell which
// kinds are pending and v_last_lbolt, the tick the first entry counts from, change under the
// session lock. Both event routines copy due entries out under that lock and call them after
// releasing it.
u32 g_next_callout_id;

// Has room for the whole table, so collecting due entries cannot overrun it.
struct due_list {
  callout entries[VXL_NCALLOUT];
  int n = 0;
};

bool timed(const callout& c) { return c.c_flags & CALLOUT_TIMED; }

// Removes entry i; its remaining time goes to the entry that takes its place.
void remove_at(vm86* p, int i) {
  s32 ticks = p->callout_tab[i].c_ticks;
  for (int j = i; j + 1 < p->callout_count; ++j) p->callout_tab[j] = p->callout_tab[j + 1];
  --p->callout_count;
  // With differences 3, 2, 2, removing the first leaves 5, 2, and the later entries keep their
  // expiry.
  if (i < p->callout_count && timed(p->callout_tab[i])) p->callout_tab[i].c_ticks += ticks;
}

// Must be called without the session lock, because a callout may register itself again and that
// takes the lock.
void run(const due_list& due) {
  for (int i = 0; i < due.n; ++i) due.entries[i].c_func(due.entries[i].c_arg);
}

// Registers with the session lock held.
u32 add(vm86* p, callout_fn func, u32 arg, s32 milliseconds, u32 flags) {
  if (p->callout_count >= VXL_NCALLOUT || !(flags & (CALLOUT_AT_SLEEP | CALLOUT_AT_SWITCH | CALLOUT_TIMED))) return 0;
  // Rounds to the nearest 10 ms tick: 14 ms gives 1, 15 ms gives 2.
  s32 ticks = (milliseconds + 5) / 10;
  // Skips 0 when the counter wraps, since 0 is the answer for a failed registration.
  if (++g_next_callout_id == 0) ++g_next_callout_id;
  callout c{func, arg, 0, flags, g_next_callout_id};
  int at = p->callout_count;
  if (flags & CALLOUT_TIMED) {
    at = 0;
    // With differences 3, 4 and a new delay of 5 ticks, the first entry is passed, leaving 2; the
    // new entry goes second with 2 and its successor drops to 2, giving 3, 2, 2. Equal expiry goes
    // behind the earlier registration.
    while (at < p->callout_count && timed(p->callout_tab[at]) && ticks >= p->callout_tab[at].c_ticks)
      ticks -= p->callout_tab[at++].c_ticks;
    if (at < p->callout_count && timed(p->callout_tab[at])) p->callout_tab[at].c_ticks -= ticks;
    c.c_ticks = ticks;
  }
  for (int j = p->callout_count; j > at; --j) p->callout_tab[j] = p->callout_tab[j - 1];
  p->callout_tab[at] = c;
  ++p->callout_count;
  if (flags & CALLOUT_AT_SLEEP) p->v_irbits |= VI_SLEEP_CALLOUTS;
  if (flags & CALLOUT_AT_SWITCH) p->v_irbits |= VI_SWITCH_CALLOUTS;
  // The base tick is set only when no timed entry was pending; moving it otherwise would postpone
  // those already counting from it.
  if ((flags & CALLOUT_TIMED) && !(p->v_irbits & VI_TIMED_CALLOUTS)) {
    p->v_last_lbolt = u32(jiffies);
    p->v_irbits |= VI_TIMED_CALLOUTS;
  }
  return c.c_id;
}

bool same(const callout& c, callout_fn func, u32 arg) { return c.c_func == func && c.c_arg == arg; }

}  // namespace

u32 _V_timeout(vm86* p, callout_fn func, u32 arg, s32 milliseconds, u32 flags) {
  LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
  return add(p, func, arg, milliseconds, flags);
}

u32 _V_timeout_once(vm86* p, callout_fn func, u32 arg, s32 milliseconds, u32 flags) {
  LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
  // Search and registration share one lock hold, so two callers cannot both add the entry. A match
  // keeps its old time and flags.
  for (int i = 0; i < p->callout_count; ++i)
    if (same(p->callout_tab[i], func, arg)) return p->callout_tab[i].c_id;
  return add(p, func, arg, milliseconds, flags);
}

void _V_timeout_cancel_func(vm86* p, callout_fn func, u32 arg) {
  LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
  for (int i = 0; i < p->callout_count;) {
    if (same(p->callout_tab[i], func, arg)) remove_at(p, i);
    else ++i;
  }
}

u32 _V_timeout_cancel(vm86* p, u32 id) {
  LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
  for (int i = 0; i < p->callout_count; ++i) {
    if (p->callout_tab[i].c_id == id) {
      remove_at(p, i);
      break;
    }
  }
  return id;
}

void _V_proc_event(vm86* p, u32 mask) {
  due_list due;
  {
    LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
    for (int i = 0; i < p->callout_count;) {
      if (p->callout_tab[i].c_flags & mask) {
        due.entries[due.n++] = p->callout_tab[i];
        remove_at(p, i);
      } else {
        ++i;
      }
    }
    if (mask & CALLOUT_AT_SLEEP) p->v_irbits &= ~VI_SLEEP_CALLOUTS;
    if (mask & CALLOUT_AT_SWITCH) p->v_irbits &= ~VI_SWITCH_CALLOUTS;
  }
  run(due);
}

void _V_timer_event(vm86* p) {
  due_list due;
  {
    LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
    u32 now = u32(jiffies);
    // The unsigned difference stays right when the tick counter wraps.
    s32 elapsed = s32(now - p->v_last_lbolt);
    p->v_last_lbolt = now;
    if (p->callout_count == 0) {
      p->v_irbits &= ~VI_TIMED_CALLOUTS;
      return;
    }
    while (p->callout_count > 0 && timed(p->callout_tab[0]) && elapsed >= p->callout_tab[0].c_ticks) {
      elapsed -= p->callout_tab[0].c_ticks;
      due.entries[due.n++] = p->callout_tab[0];
      // Shifts by hand instead of using remove_at, as elapsed has already been reduced by this
      // entry's ticks. With 3, 2, 2 and 6 ticks elapsed, two entries are due and the third is left
      // with 1.
      for (int j = 0; j + 1 < p->callout_count; ++j) p->callout_tab[j] = p->callout_tab[j + 1];
      --p->callout_count;
    }
    if (p->callout_count > 0 && timed(p->callout_tab[0])) {
      p->callout_tab[0].c_ticks -= elapsed;
      p->v_irbits |= VI_TIMED_CALLOUTS;
    } else {
      p->v_irbits &= ~VI_TIMED_CALLOUTS;
    }
  }
  run(due);
}
