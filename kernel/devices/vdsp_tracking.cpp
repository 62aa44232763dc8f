// Display write tracking. The pages of video memory are tracked from the
// machine's process; a pass folds the pages written since the last one into
// the adapter's record and tells the reader when there is something to draw:
// at once when the machine goes to sleep, else after more than one pass since
// the reader's last read, so that a guest in the middle of a screen update is
// not drawn half done.
#include <hk/kernel.h>

#include "core/callouts.h"
#include "core/locks.h"
#include "memory/guest_map.h"
#include "memory/modbit.h"
#include "pic.h"
#include "vdsp_node.h"
#include "vdsp_tracking.h"

namespace {

vm86* session_at(u32 word) { return reinterpret_cast<vm86*>(uintptr_t(word)); }
u32 word_of(vm86* p) { return u32(uintptr_t(p)); }

bool tracked(const vm86* p) { return p->vm86_flags & VM86F_DSP_TRACKED; }

// The page tracking changes the machine's own mappings: only its process may check and re-arm it.
bool in_machine(vm86* p) { return nxe_check_vm86() && nxe_get_vm86p() == p; }

// Tracking of the low video memory started here for the first time: true.
bool start_tracking(vm86* p) {
  if (p->v_lowmod) return false;
  return _V_modbit_track_in(p, MODBIT_LOWMOD, VXL_LOWDSP_BASE, VXL_DSP_BYTES) != nullptr;
}

void register_callouts(vm86* p) {
  _V_timeout_once(p, _V_dirty_sleep, word_of(p), 0, CALLOUT_AT_SLEEP);
  _V_timeout_once(p, _V_dirty_time, word_of(p), 0, CALLOUT_TIMED);
}

}  // namespace

void _V_dsp_dirty_pass(int reason, vm86* p, const dsp_marks& m, const dsp_memory& mem) {
  if (!tracked(p)) return;
  u32 pages = (1u << mem.pages) - 1;
  if (reason == DIRTY_RESET) {
    *m.track_handle = u32(_V_clr_dirty());
    *m.passes = 0;
    return;
  }
  if (reason == DIRTY_ALL) {
    *m.flags |= pages;
    SessionLock hold(p);
    _V_vdsp_ns_poll_wakeup(p);
    return;
  }
  if ((*m.flags & pages) != pages && in_machine(p)) {
    // Tracking that starts only now cannot tell what was written before.
    if (start_tracking(p)) {
      *m.flags |= pages;
    } else {
      *m.flags |= _V_chk_dirty(p, mem.base, mem.pages) & pages;
      if (p->v_winmod) *m.flags |= _V_chk_dirty(p, p->v_dspbase + mem.window_offset, mem.pages) & pages;
    }
  }
  bool something = *m.flags & (pages | VMONO_CURSOR_DIRTY);
  if (reason != DIRTY_NOWAKE && something && (reason == DIRTY_SLEEP || *m.passes > 1)) _V_vdsp_wake_reader(p);
  ++*m.passes;
}

void _V_dsp_changed(vm86* p, const dsp_marks& m, u32 bits) {
  bool was_clean = !(*m.flags & (VMONO_PAGES | VMONO_CURSOR_DIRTY));
  *m.flags |= bits;
  if (!was_clean) return;
  if (p->v_dirty_fn) p->v_dirty_fn(DIRTY_NOWAKE, p);
  _V_vdsp_wake_reader(p);
}

void _V_dirty_init(vm86* p) {
  start_tracking(p);
  if (p->v_dspbase && !p->v_winmod) _V_modbit_track_in(p, MODBIT_WINMOD, p->v_dspbase, VXL_DSP_BYTES);
  register_callouts(p);
}

void _V_dirty_sleep(u32 word) {
  vm86* p = session_at(word);
  if (!tracked(p)) return;
  if (p->v_dirty_fn) p->v_dirty_fn(DIRTY_SLEEP, p);
  _V_timeout_once(p, _V_dirty_sleep, word, 0, CALLOUT_AT_SLEEP);
}

void _V_dirty_time(u32 word) {
  vm86* p = session_at(word);
  if (!tracked(p) || p->v_state > VS_RUNNING) return;
  {
    SessionLock hold(p);
    _V_atomic_orl(&p->v_irbits, VI_DSP_CHECK);
  }
  if (p->v_event) nxe_post_event(p->v_event);
  _V_timeout_once(p, _V_dirty_time, word, 0, CALLOUT_TIMED);
}

void _V_dsp_track_on(vm86* p) {
  {
    SessionLock hold(p);
    p->vm86_flags |= VM86F_DSP_TRACKED;
  }
  register_callouts(p);
}

void _V_dsp_track_off(vm86* p) {
  {
    SessionLock hold(p);
    p->vm86_flags &= ~VM86F_DSP_TRACKED;
  }
  _V_timeout_cancel_func(p, _V_dirty_sleep, word_of(p));
  _V_timeout_cancel_func(p, _V_dirty_time, word_of(p));
}
