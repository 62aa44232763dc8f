// Spin locks, acquisition forms, condition waits and the module's lock tables.
#include <hk/kernel.h>

#include "irq.h"
#include "kmem.h"
#include "locks.h"
#include "module.h"
#include "nxe_probe.h"
#include "session.h"

// Provides the module's spin locks and condition variables, and allocates the global and
// per-session sets from tables. Each lock has a level, and a thread should take locks in rising
// level; the locks held are noted per thread, and with debugging on a breach is counted and logged
// but not prevented. Taking a lock returns the processor flags, which the caller must pass back to
// _V_unlock. A wait gives up the lock while asleep and holds it again on return. Global locks must
// exist before _V_init_done is set, since tracked allocation then starts to use one of them.
vxllock* _V_portlock;
vxllock* _V_vectlock;
vxllock* _V_memio_lock;
vxllock* _V_refcnt_lock;
vxllock* _V_saved_idtfns_lock;
vxllock* _V_task_lock;
vxllock* _V_memlist_lock;
vxllock* _V_timeout_lock;
vxllock* _V_vm_list_lock;

u32 _V_lock_order_faults;

namespace {

struct global_lock_entry {
  vxllock** lockp;
  const char* name;
  u8 level;
};

// Lower levels are taken first. The locks of level 64 cannot be nested in one another, while
// _V_memlist_lock at 248 may be taken under the session lock at 144, as happens when a session
// pool grows.
const global_lock_entry _V_global_lock_init_table[] = {
    {&_V_portlock, "_V_portlock", 64},
    {&_V_vectlock, "_V_vectlock", 64},
    {&_V_memio_lock, "_V_memio_lock", 64},
    {&_V_refcnt_lock, "_V_refcnt_lock", 184},
    {&_V_saved_idtfns_lock, "_V_saved_idtfns_lock", 64},
    {&_V_task_lock, "_V_task_lock", 188},
    {&_V_memlist_lock, "_V_memlist_lock", 248},
    {&_V_timeout_lock, "_V_timeout_lock", 255},
    {&_V_vm_list_lock, "_V_vm_list_lock", 0},
};
constexpr int kGlobalLocks = sizeof _V_global_lock_init_table / sizeof _V_global_lock_init_table[0];

struct session_lock_entry {
  vxllock* vm86::*field;
  const char* name;
  u8 level;
};

const session_lock_entry _V_vm86lock_init_table[] = {
    {&vm86::vxl_v_vm86lock, "vxl_v_vm86lock", 144},
    {&vm86::vxl_v_vkbdlock, "vxl_v_vkbdlock", 32},
};
constexpr int kSessionLocks = sizeof _V_vm86lock_init_table / sizeof _V_vm86lock_init_table[0];

// In allocation order.
vxlcv* vm86::*const _V_vm86cv_init_table[] = {
    &vm86::v_start_cv,  &vm86::v_idle_cv, &vm86::v_mouse_cv,   &vm86::v_dsp_cv,
    &vm86::v_kfunc1_cv, &vm86::v_sync_cv, &vm86::v_suspend_cv, &vm86::v_kbd_cv,
};
constexpr int kSessionCvs = sizeof _V_vm86cv_init_table / sizeof _V_vm86cv_init_table[0];

// Locks this context holds, for the order check.
constexpr int kHeldMax = 16;
// Kept in the order of taking, oldest first.
thread_local const vxllock* t_held[kHeldMax];
thread_local int t_nheld;

void order_fault(const char* what, const vxllock* lock, const vxllock* held) {
  ++_V_lock_order_faults;
  printk("<4>Vexal: lock order: %s %s (%d) while holding %s (%d)\n", what, lock->name, lock->level,
         held ? held->name : "nothing", held ? held->level : -1);
}

void note_taken(const vxllock* lock) {
  if (_V_vexaldebug) {
    for (int i = 0; i < t_nheld; ++i)
      if (t_held[i]->level >= lock->level) {
        order_fault("taking", lock, t_held[i]);
        break;
      }
  }
  // Recorded even with debugging off, so the list is right if debugging is switched on while locks
  // are held. Locks beyond the sixteenth are not noted, and their release then finds nothing to
  // remove.
  if (t_nheld < kHeldMax) t_held[t_nheld++] = lock;
}

void note_released(const vxllock* lock) {
  // Searches from the newest entry, but locks may be released in any order; the gap is closed to
  // keep the rest in sequence.
  for (int i = t_nheld - 1; i >= 0; --i) {
    if (t_held[i] != lock) continue;
    for (int j = i; j + 1 < t_nheld; ++j) t_held[j] = t_held[j + 1];
    --t_nheld;
    return;
  }
}

void take_word(vxllock* lock) {
  // With one processor there is no other to wait for, so the word is simply set.
  if (_V_num_cpus > 1) _V_vxlspin_lock(&lock->word);
  else lock->word = 1;
}

int cv_wait(vxlcv* cv, vxllock* lock, int interruptible) {
  // The wait gives up only this one lock; any other would stay held through the sleep, so holding
  // more is reported.
  if (_V_vexaldebug && (t_nheld != 1 || t_held[0] != lock)) order_fault("waiting on", lock, t_nheld ? t_held[0] : nullptr);
  unsigned long flags;
  save_flags(flags);
  // The record is dropped before sleeping and made again after the word is retaken, so it matches
  // what the thread holds.
  note_released(lock);
  int r;
  if (_V_nxe_svwait_func) {
    // The host's wait function receives the lock word and has to leave it released, as take_word
    // below would otherwise spin on it. A nonzero answer becomes 1, the sign of an interrupted
    // wait.
    r = _V_nxe_svwait_func(cv, &lock->word, interruptible) != 0;
  } else {
    lock->word = 0;
    if (interruptible) interruptible_sleep_on(cv);
    else sleep_on(cv);
    r = interruptible && signal_pending(current);
  }
  restore_flags(flags);
  // The lock is held again even after an interrupted wait, so the caller unlocks in both cases. It
  // should also test its condition again, which may have changed before the lock was retaken.
  take_word(lock);
  note_taken(lock);
  return r;
}

}  // namespace

void _V_vxlspin_lock(volatile unsigned long* word) {
  // Only the outer step writes. The inner loop just reads until the word looks free, which spares
  // the bus while another processor holds the lock.
  while (__atomic_fetch_or(word, 1UL, __ATOMIC_ACQUIRE) & 1)
    while (__atomic_load_n(word, __ATOMIC_RELAXED) & 1) {
    }
}

void _V_atomic_incl(volatile u32* p) { __atomic_fetch_add(p, 1u, __ATOMIC_SEQ_CST); }
void _V_atomic_decl(volatile u32* p) { __atomic_fetch_sub(p, 1u, __ATOMIC_SEQ_CST); }
void _V_atomic_andl(volatile u32* p, u32 v) { __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST); }
void _V_atomic_orl(volatile u32* p, u32 v) { __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST); }
void _V_atomic_addl(volatile u32* p, u32 v) { __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST); }
void _V_atomic_subl(volatile u32* p, u32 v) { __atomic_fetch_sub(p, v, __ATOMIC_SEQ_CST); }
void _V_atomic_ands(volatile u16* p, u16 v) { __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST); }
void _V_atomic_ors(volatile u16* p, u16 v) { __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST); }
// The operations are always compiled bus-locked: there is no lock prefix to patch out.
void _V_atomic_init(int) {}

int _V_vxllock_alloc(vxllock** lockp, const char* name, u8 level, u8 flags) {
  u32 list = (flags & VXLLOCK_MODULE_LIST) ? KMEM_MODULE_LIST : KMEM_SESSION_LIST;
  auto* lock = static_cast<vxllock*>(_V_kmem_alloc(list | KMEM_ZERO, sizeof(vxllock), KMEM_KIND_KERNEL));
  if (!lock) {
    printk("_V_vxllock_alloc: kmem allocation failure");
    *lockp = nullptr;
    return 0;
  }
  lock->name = name;
  lock->level = level;
  // The flags are kept because _V_vxllock_free picks the list from them.
  lock->flags = flags;
  lock->word = 0;
  *lockp = lock;
  return 1;
}

// Clears the caller's pointer, so a second call does nothing. The clean-up after a partial
// allocation depends on that.
void _V_vxllock_free(vxllock** lockp) {
  vxllock* lock = *lockp;
  if (!lock) return;
  lock->word = 0;
  _V_kmem_free((lock->flags & VXLLOCK_MODULE_LIST) ? KMEM_MODULE_LIST : KMEM_SESSION_LIST, lock, sizeof(vxllock));
  *lockp = nullptr;
}

// Condition variables go on the module list even when they belong to a session, so freeing the
// session list does not release them.
int _V_vxlcv_alloc(vxlcv** cvp) {
  *cvp = static_cast<vxlcv*>(_V_kmem_alloc(KMEM_MODULE_LIST | KMEM_ZERO, sizeof(vxlcv), KMEM_KIND_KERNEL));
  if (!*cvp) {
    printk("_V_vxlcv_alloc: allocation failure");
    return 0;
  }
  return 1;
}

void _V_vxlcv_free(vxlcv** cvp) {
  if (!*cvp) return;
  _V_kmem_free(KMEM_MODULE_LIST, *cvp, sizeof(vxlcv));
  *cvp = nullptr;
}

unsigned long _V_lock_plain(vxllock* lock) {
  unsigned long flags;
  save_flags(flags);
  // Interrupts go off before the word is taken, so a handler on this processor cannot spin on a
  // lock its own processor holds. With one processor this form leaves them as they were;
  // _V_lock_masked disables them in either case.
  if (_V_num_cpus > 1) cli();
  take_word(lock);
  note_taken(lock);
  return flags;
}

unsigned long _V_lock_masked(vxllock* lock) {
  unsigned long flags = _V_get_flags_and_cli();
  take_word(lock);
  note_taken(lock);
  return flags;
}

void _V_unlock(vxllock* lock, unsigned long flags) {
  note_released(lock);
  // The word is cleared before the flags are restored, so an interrupt let in by the restore finds
  // the lock free.
  __atomic_store_n(&lock->word, 0UL, __ATOMIC_RELEASE);
  restore_flags(flags);
}

int _V_vxlcv_wait_sig(vxlcv* cv, vxllock* lock) { return cv_wait(cv, lock, 1); }
int _V_vxlcv_wait_nosig(vxlcv* cv, vxllock* lock) { return cv_wait(cv, lock, 0); }

void _V_vxlcv_wakeup(vxlcv* cv) {
  if (_V_nxe_svwakeup_func) _V_nxe_svwakeup_func(cv);
  else wake_up(cv);
}

void _vddi_lock(vm86* vm86p, unsigned long* flags) { *flags = _V_lock_plain(vm86p->vxl_v_vm86lock); }
void _vddi_unlock(vm86* vm86p, unsigned long flags) { _V_unlock(vm86p->vxl_v_vm86lock, flags); }
void _vddi_lock_unispl(vm86* vm86p, unsigned long* flags) { *flags = _V_lock_masked(vm86p->vxl_v_vm86lock); }
void _vddi_unlock_unispl(vm86* vm86p, unsigned long flags) { _V_unlock(vm86p->vxl_v_vm86lock, flags); }
int _vddi_lock_is_mine() { return 1; }

// Must run with _V_init_done clear, as these allocations would otherwise lock _V_memlist_lock
// before it exists. If the fourth entry fails, the third, second and first are freed again.
int _V_alloc_global_mplocks() {
  for (int i = 0; i < kGlobalLocks; ++i) {
    const global_lock_entry& e = _V_global_lock_init_table[i];
    if (_V_vxllock_alloc(e.lockp, e.name, e.level, VXLLOCK_MODULE_LIST)) continue;
    while (--i >= 0) _V_vxllock_free(_V_global_lock_init_table[i].lockp);
    return 0;
  }
  return 1;
}

// Needs _V_init_done cleared first: once _V_memlist_lock is gone, freeing the remaining locks
// would still try to take it.
void _V_free_global_mplocks() {
  for (int i = kGlobalLocks - 1; i >= 0; --i) _V_vxllock_free(_V_global_lock_init_table[i].lockp);
}

// The lock and condition variable fields must be null on entry, because a failure part of the way
// frees every field that is not null.
int _V_alloc_vm86p_mplocks(vm86* vm86p) {
  for (int i = 0; i < kSessionLocks; ++i) {
    const session_lock_entry& e = _V_vm86lock_init_table[i];
    if (!_V_vxllock_alloc(&(vm86p->*e.field), e.name, e.level, 0)) {
      _V_free_vm86p_mplocks(vm86p);
      return 0;
    }
  }
  for (int i = 0; i < kSessionCvs; ++i) {
    if (!_V_vxlcv_alloc(&(vm86p->*_V_vm86cv_init_table[i]))) {
      _V_free_vm86p_mplocks(vm86p);
      return 0;
    }
  }
  return 1;
}

// Frees whatever is allocated: condition variables, then locks, each in reverse.
void _V_free_vm86p_mplocks(vm86* vm86p) {
  for (int i = kSessionCvs - 1; i >= 0; --i) _V_vxlcv_free(&(vm86p->*_V_vm86cv_init_table[i]));
  for (int i = kSessionLocks - 1; i >= 0; --i) _V_vxllock_free(&(vm86p->*_V_vm86lock_init_table[i].field));
}
