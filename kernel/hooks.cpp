// Hook table in install order, and the exit path of a virtual machine process.
#include <hk/kernel.h>

#include "callouts.h"
#include "hooks.h"
#include "iomon.h"
#include "locks.h"
#include "session_table.h"
#include "timeouts.h"

namespace {

// Memory pressure: nothing of the module is reclaimable yet.
void _V_nxe_swap(unsigned long) {}

void _V_vxl_swtch_to(unsigned long session) {
  if (auto* p = reinterpret_cast<vm86*>(session)) p->v_on_proc = 1;
}

void _V_vxl_swtch_away(unsigned long session) {
  auto* p = reinterpret_cast<vm86*>(session);
  if (!p) return;
  p->v_on_proc = 0;
  if (p->v_irbits & VI_SWITCH_CALLOUTS) _V_proc_event(p, CALLOUT_AT_SWITCH);
}

// A bound process has exited: a virtual machine process ends its machine,
// and the binding's reference goes.
void _V_vm86_toe_exit(unsigned long session) {
  auto* p = reinterpret_cast<vm86*>(session);
  if (!p) return;
  if (nxe_check_vm86()) _V_vm86_exit_process(p);
  _V_bind_session(nullptr);
}

// Pending work on the way back to the guest: no work source exists yet.
void chkvm86ints(unsigned long) {}

const vxl_hook _V_hooks[] = {
    {NXE_HOOK_MEM_PRESSURE, _V_nxe_swap}, {NXE_HOOK_SWITCH_IN, _V_vxl_swtch_to},
    {NXE_HOOK_SWITCH_OUT, _V_vxl_swtch_away}, {NXE_HOOK_EXIT, _V_vm86_toe_exit},
    {NXE_HOOK_RET_USER, chkvm86ints},
};

void take_timer(vm86* p, u32 vm86::*field) {
  u32 id;
  {
    LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
    id = p->*field;
    p->*field = 0;
  }
  untimeout(id);
}

}  // namespace

int _V_install_hooks() {
  constexpr int n = sizeof _V_hooks / sizeof _V_hooks[0];
  for (int i = 0; i < n; ++i) {
    int r = nxe_install_hook(_V_hooks[i].id, _V_hooks[i].fn);
    if (r == 0) continue;
    // Only what this call installed is taken back.
    while (--i >= 0) nxe_remove_hook(_V_hooks[i].id);
    return r;
  }
  return 0;
}

void _V_remove_hooks() {
  for (const vxl_hook& h : _V_hooks) nxe_remove_hook(h.id);
}

void _V_vm86task_cmn_exit(vm86* p) {
  {
    LockHold hold(p->vxl_v_vm86lock, LockHold::kPlain);
    p->v_state = VS_EXITED;
  }
  take_timer(p, &vm86::timeout_id);
  take_timer(p, &vm86::v_mouse_timeout_id);
  _V_call_vpi_exits(p);
  _V_run_exit_list(p);
}

void _V_vm86_exit_process(vm86* p) {
  _V_vm86task_cmn_exit(p);
  p->v_event = 0;
  nxe_clear_vm86();
}
