// Session slots: open of a free session node allocates the structure, the
// last close ends the slot; the structure lives while references remain.
#include <hk/kernel.h>

#include "kmem.h"
#include "locks.h"
#include "module.h"
#include "session_table.h"
#include "timeouts.h"
#include "vm/hooks.h"

// Maps session slots to reference-counted structures and ties processes to them. _V_task_open
// reserves a slot, allocates and publishes the structure and binds the opener; _V_task_close
// empties the slot, marks the session ended and drops the slot's reference. Lookups and bindings
// take references of their own, and the release that brings the count to zero frees the structure.
// Where the reference lock and the task lock are both held, the reference lock is taken first.
task_entry* _V_task_table;

namespace {

// The structure is its pool's first block, at the page's first free byte.
vm86* carve_structure(vmpage* page) {
  auto* p = reinterpret_cast<vm86*>(page->cur);
  constexpr s32 n = (sizeof(vm86) + 3) & ~3u;
  page->cur += n;
  page->free -= n;
  p->v_pool = page;
  return p;
}

void free_structure(vm86* p) {
  if (_V_vexaldebug) printk("<7>Vexal: session structure of slot %u freed\n", p->task_id);
  untimeout(p->timeout_id);
  untimeout(p->v_mouse_timeout_id);
  // Write-tracking records the machine's exit did not end: tracking asked
  // for by the monitor of a session whose machine never ran.
  if (p->v_lowmod) kfree(reinterpret_cast<void*>(uintptr_t(p->v_lowmod)));
  if (p->v_winmod) kfree(reinterpret_cast<void*>(uintptr_t(p->v_winmod)));
  _V_free_vm86p_mplocks(p);
  // Must come last: the structure itself lies in this pool, so p is invalid afterwards.
  _V_vmpage_delete(p->v_pool);
}

// Marks the end of the slot and wakes everyone who waits on the session.
void end_session(vm86* p) {
  {
    LockHold hold(p->vxl_v_vm86lock, LockHold::kMasked);
    p->v_ended = 1;
  }
  _V_vxlcv_wakeup(p->v_sync_cv);
  _V_vxlcv_wakeup(p->v_suspend_cv);
}

vm86* lookup(u32 slot) {
  if (slot >= u32(_V_max_num_sessions) || !_V_task_table) {
    printk("_V_pid_to_vm86p: task_id out of range\n");
    return nullptr;
  }
  vm86* p = nullptr;
  {
    // The count is raised while the task lock still holds the entry in place. Otherwise a close
    // could empty the slot and drop the last reference between reading the pointer and counting
    // it.
    LockHold refs(_V_refcnt_lock, LockHold::kPlain);
    LockHold table(_V_task_lock, LockHold::kPlain);
    if (_V_task_table[slot].in_use == TASK_IN_USE) {
      p = _V_task_table[slot].vm86p;
      ++p->v_refcnt;
    }
  }
  if (!p) printk("_V_pid_to_vm86p: inconsistent task data\n");
  return p;
}

}  // namespace

int _V_task_init() {
  // Zeroed memory starts the slots as TASK_FREE (0).
  _V_task_table = static_cast<task_entry*>(
      _V_kmem_alloc(KMEM_MODULE_LIST | KMEM_ZERO, u32(_V_max_num_sessions) * sizeof(task_entry), KMEM_KIND_ATOMIC));
  return 0;
}

void _V_task_unload() {
  _V_kmem_free(KMEM_MODULE_LIST, _V_task_table, 0);
  _V_task_table = nullptr;
}

vm86* _V_alloc_vm86p() {
  vmpage* page = _V_vmpage_get();
  if (!page) return nullptr;
  vm86* p = carve_structure(page);
  if (!_V_alloc_vm86p_mplocks(p)) {
    printk("Vexal: _V_alloc_vm86p(): MP-Lock allocation failure");
    _V_vmpage_delete(page);
    return nullptr;
  }
  // This first reference belongs to the slot; _V_task_close gives it up.
  p->v_refcnt = 1;
  p->v_state = VS_ALLOCATED;
  return p;
}

void _V_hold_vm86p(vm86* p) {
  LockHold hold(_V_refcnt_lock, LockHold::kPlain);
  ++p->v_refcnt;
}

void _V_release_vm86p(vm86* p) {
  bool last;
  {
    LockHold hold(_V_refcnt_lock, LockHold::kPlain);
    last = --p->v_refcnt == 0;
  }
  if (last) free_structure(p);
}

int _V_task_open(u32 slot) {
  if (slot >= u32(_V_max_num_sessions)) return ENODEV;
  if (!_V_task_table) return ENOMEM;
  task_entry& e = _V_task_table[slot];
  {
    LockHold hold(_V_task_lock, LockHold::kPlain);
    if (e.in_use != TASK_FREE) return EBUSY;
    // The reservation lets the allocation run without the lock while a second open of the slot
    // gets EBUSY. A failed allocation has to set it back to TASK_FREE.
    e.in_use = TASK_OPENING;
  }
  vm86* p = _V_alloc_vm86p();
  if (!p) {
    LockHold hold(_V_task_lock, LockHold::kPlain);
    e.in_use = TASK_FREE;
    return ENOMEM;
  }
  p->task_id = slot;
  {
    LockHold hold(_V_task_lock, LockHold::kPlain);
    e.vm86p = p;
    e.in_use = TASK_IN_USE;
  }
  // The session now has two references, the slot's and the opener's binding.
  _V_bind_session(p);
  return 0;
}

void _V_task_close(u32 slot) {
  if (slot >= u32(_V_max_num_sessions) || !_V_task_table) return;
  task_entry& e = _V_task_table[slot];
  vm86* p;
  {
    LockHold hold(_V_task_lock, LockHold::kPlain);
    if (e.in_use != TASK_IN_USE) return;
    p = e.vm86p;
    e.vm86p = nullptr;
    // The slot can be reopened from here on, even while other references keep the old structure
    // alive. The local p stays valid through the slot's reference, dropped at the end.
    e.in_use = TASK_FREE;
  }
  end_session(p);
  if (nxe_check_vm86()) _V_vm86_toe_exit(p);
  _V_bind_session(nullptr);
  _V_release_vm86p(p);
}

vm86* _V_pid_to_vm86p(u32 slot) { return lookup(slot); }
vm86* _vddi_tid_to_vm86p(u32 slot) { return lookup(slot); }
void _vddi_release_vm86p(vm86* p) { _V_release_vm86p(p); }

void _V_bind_session(vm86* p) {
  auto* old = static_cast<vm86*>(nxe_get_vm86p());
  if (old == p) return;
  // The new session is held before the process points to it, and the old one is released only once
  // the process no longer does, since that release may free it.
  if (p) _V_hold_vm86p(p);
  nxe_set_vm86p(p);
  if (old) _V_release_vm86p(old);
}

vm86* _V_caller_session() { return static_cast<vm86*>(nxe_get_vm86p()); }

bool _V_session_member(vm86* p) { return _V_caller_session() == p || suser(); }
