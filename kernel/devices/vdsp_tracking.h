// Write tracking of the session's display: the adapters' dirty pass over the
// pages of video memory the guest wrote, and the two callouts that run it
// while the display is tracked.
#pragma once

#include <hk/types.h>

#include "core/session.h"
#include "display_adapters.h"

// An adapter's video memory: guest address, 4 KB pages (at most 16), and
// where its copy lies in the session's window buffer.
struct dsp_memory {
  u32 base;
  u32 pages;
  u32 window_offset;
};

// One pass of an adapter's dirty routine (reason DIRTY_*) over its record.
void _V_dsp_dirty_pass(int reason, vm86* vm86p, const dsp_marks& record, const dsp_memory& memory);
// A register of the adapter changed: its bits, and a reader that had nothing
// to draw is told (with the pages written so far folded in).
void _V_dsp_changed(vm86* vm86p, const dsp_marks& record, u32 bits);

// START_VM in the machine's process: the tracking of video memory at 0xA0000
// and of the window buffer, and both callouts.
void _V_dirty_init(vm86* vm86p);
// The callouts: at the machine's sleep, and at each processing of the timed callouts.
void _V_dirty_sleep(u32 session);
void _V_dirty_time(u32 session);
// VIOC_TRACK_ON and VIOC_TRACK_OFF: tracking and its callouts, each callout registered once.
void _V_dsp_track_on(vm86* vm86p);
void _V_dsp_track_off(vm86* vm86p);
