// Switches of the guest's memory context and virtual machine. A switch may
// come while an interrupt line is held back: the interrupt controller is
// looked at again first so that what became pending meanwhile is delivered.
#include <hk/kernel.h>

#include "core/locks.h"
#include "devices/pic.h"
#include "guest_contexts.h"
#include "win95_switch.h"

namespace {

constexpr int kFirstMegs = 0, kPrivateArena = 1, kTableWindow = 3;
constexpr u32 kTableWindowBase = 0xAF800000;
constexpr int kNotFound = 2;

bool paging(const vm86* p) { return (p->vm86_mode & VM86MD_PAGING) && p->v_pginfo; }

void recheck_pic(vm86* p) {
  if (!(p->v_irbits & VI_HWINTS_SAVED) || !p->v8259_vptr) return;
  LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
  _V_chk8259(p->v8259_vptr);
}

}  // namespace

int _V_win95_context_switch(vm86* p, u32 context) {
  recheck_pic(p);
  if (!paging(p)) return 0;
  _V_vpg_set_active(p, kPrivateArena, context);
  _V_vpg_set_active(p, kTableWindow, context);
  _V_vpg_load_active(p);
  return 0;
}

int _V_win95_VM_switch(vm86* p, u32 vm) {
  recheck_pic(p);
  if (!paging(p)) return 0;
  _V_vpg_set_active(p, kFirstMegs, vm);
  _V_vpg_load_active(p);
  _V_unmap_winpg(p, kTableWindowBase, 1, 0);
  return 0;
}

int _V_vpg_delete_context(vm86* p, int kind, u32 id) {
  if (!p->v_pginfo) return kNotFound;
  vpg_context** head = &p->v_pginfo->kinds[kind];
  if (!*head) return kNotFound;
  if ((*head)->id == id) {
    printk("Vexal: _V_vpg_delete_context: deleting currently running context!\n");
    _V_vpg_load_active_except(p, kPrivateArena);
  }
  for (vpg_context** at = &(*head)->next; *at; at = &(*at)->next) {
    if ((*at)->id != id) continue;
    vpg_context* c = *at;
    *at = c->next;
    _V_vpg_release_context(p, c, kind);
    return 0;
  }
  return kNotFound;
}

int _V_w95_context_exit(vm86* p, u32 context) {
  int r1 = _V_vpg_delete_context(p, kPrivateArena, context);
  int r3 = _V_vpg_delete_context(p, kTableWindow, context);
  if (r1 == kNotFound) r1 = 0;
  if (r3 == kNotFound) r3 = 0;
  return r1 ? r1 : r3;
}
