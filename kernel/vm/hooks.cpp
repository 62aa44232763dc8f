// Hook table in install order, the switch hooks and the exit path of a
// virtual machine process.
#include <hk/kernel.h>

#include "core/callouts.h"
#include "core/cpu_regs.h"
#include "core/locks.h"
#include "core/module.h"
#include "core/session_table.h"
#include "core/timeouts.h"
#include "devices/iomon.h"
#include "handover/em_setup.h"
#include "hooks.h"
#include "memory/guest_contexts.h"
#include "memory/guest_map.h"
#include "memory/guest_paging.h"
#include "memory/modbit.h"
#include "v86/deliver.h"
#include "v86/iobmap.h"
#include "vm_proc.h"

namespace {

// Memory pressure: the guests' page contexts give pages back.
void nxe_swap_hook(unsigned long priority) { _V_nxe_swap(int(priority)); }

void swtch_to_hook(unsigned long session) {
  if (auto* p = reinterpret_cast<vm86*>(session)) _V_vxl_swtch_to(p);
}

void swtch_away_hook(unsigned long session) {
  if (auto* p = reinterpret_cast<vm86*>(session)) _V_vxl_swtch_away(p);
}

// A bound process has exited: a virtual machine process ends its machine,
// and the binding's reference goes.
void exit_hook(unsigned long session) {
  auto* p = reinterpret_cast<vm86*>(session);
  if (!p) return;
  if (nxe_check_vm86()) _V_vm86_toe_exit(p);
  _V_bind_session(nullptr);
}

// A child inherited its parent's binding: the binding holds a reference.
void fork_hook(unsigned long session) {
  if (auto* p = reinterpret_cast<vm86*>(session)) _V_hold_vm86p(p);
}

// Pending work on the way back to the guest.
void ret_user_hook(unsigned long regbase) { chkvm86ints(reinterpret_cast<nxe_regs*>(regbase)); }

constexpr u32 CR0_MP_TS = 0xa;  // the first coprocessor instruction traps
constexpr u32 CR0_AM = 0x40000;
constexpr u32 CR4_TSD = 0x4;    // the guest may read the time-stamp counter while it is clear

const vxl_hook _V_hooks[] = {
    {NXE_HOOK_MEM_PRESSURE, nxe_swap_hook}, {NXE_HOOK_SWITCH_IN, swtch_to_hook},
    {NXE_HOOK_SWITCH_OUT, swtch_away_hook}, {NXE_HOOK_EXIT, exit_hook},
    {NXE_HOOK_RET_USER, ret_user_hook}, {NXE_HOOK_FORK, fork_hook},
};

// Takes the timer id under the lock, so that one caller cancels it.
u32 take_timer(vm86* p, u32 vm86::*field) {
  u32 id;
  {
    LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
    id = p->*field;
    p->*field = 0;
  }
  untimeout(id);
  return id;
}

}  // namespace

int _V_install_hooks() {
  constexpr int n = sizeof _V_hooks / sizeof _V_hooks[0];
  _V_vpg_swap_reset();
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

void _V_vxl_swtch_to(vm86* p) {
  p->v_on_proc = 1;
  if (p->v8253_vptr && !p->timeout_id && p->v_state <= VS_RUNNING) {
    _V_atomic_orl(&p->v_irbits, VI_CLK_RESTART);
    if (p->v_event) nxe_post_event(p->v_event);
  }
  _V_set_cr0_bits(CR0_MP_TS);
  if (_V_os_cr0_val & CR0_AM) _V_clr_cr0_bits(CR0_AM);
  if (_V_os_cr4_val & CR4_TSD) _V_clr_cr4_bits(CR4_TSD);
  p->v_fpu_used = 0;
}

void _V_vxl_swtch_away(vm86* p) {
  if (p->v_state <= VS_RUNNING && (p->v_irbits & VI_SWITCH_CALLOUTS)) _V_proc_event(p, CALLOUT_AT_SWITCH);
  p->v_on_proc = 0;
  if (_V_os_cr4_val & CR4_TSD) _V_set_cr4_bits(CR4_TSD);
  if (_V_os_cr0_val & CR0_AM) _V_set_cr0_bits(CR0_AM);
}

void _V_vxl_swtch_exit(vm86* p) { _V_vxl_swtch_away(p); }

void _V_vm86task_cmn_exit(vm86* p) {
  {
    LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
    if (p->v_state == VS_EXITED) return;  // a machine ends once
    p->v_state = VS_EXITED;
  }
  _V_vpg_cleanup(p);
  u32 clock = take_timer(p, &vm86::timeout_id);
  u32 mouse = take_timer(p, &vm86::v_mouse_timeout_id);
  _V_call_vpi_exits(p);
  _V_run_exit_list(p);
  if (_V_vexaldebug)
    printk("<7>Vexal: machine of slot %u ended, clock timer %u, mouse timer %u cancelled\n", p->task_id, clock, mouse);
}

void _V_vm86_toe_exit(vm86* p) {
  _V_vm86task_cmn_exit(p);
  // Write tracking ends with the machine.
  auto tracked = [](u32 slot) { return reinterpret_cast<modbit_rec*>(uintptr_t(slot)); };
  if (p->v_lowmod) _V_modbit_cancel_in(p, tracked(p->v_lowmod), VXL_LOWDSP_BASE, VXL_DSP_BYTES);
  if (p->v_winmod) _V_modbit_cancel_in(p, tracked(p->v_winmod), p->v_dspbase, VXL_DSP_BYTES);
  // The process's TSS outlives the session: its bitmap goes back on for the next one.
  if (p->v_tss) _V_vxlEnableBmap(p);
  if (nxe_regs* regs = _V_vxlGetRegBase()) regs->flags &= ~(REGF_VM86 | REGF_PREPARED);
  p->v_event = 0;
  nxe_clear_vm86();
  _V_vxl_swtch_exit(p);
  _V_vpg_cleanup(p);
  // The binding's reference may be the last one.
  _V_bind_session(nullptr);
}
