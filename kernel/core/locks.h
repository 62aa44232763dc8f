// Named spin locks with levels, condition variables and atomic operations.
#pragma once

#include <hk/sched.h>
#include <hk/types.h>

struct vm86;

struct vxllock {
  const char* name;
  u8 level;                   // locks are taken in increasing level
  u8 flags;                   // VXLLOCK_MODULE_LIST
  u16 spare;
  volatile unsigned long word;  // bit 0 set while held; NXE's wait releases it
};
static_assert(sizeof(unsigned long) == 4 && sizeof(vxllock) == 12, "lock record");

enum : u8 { VXLLOCK_MODULE_LIST = 0x1 };

// A condition variable is the head of a host wait queue.
typedef wait_queue_head vxlcv;
static_assert(sizeof(vxlcv) == 8, "condition variable cell");

extern vxllock* _V_portlock;
extern vxllock* _V_vectlock;
extern vxllock* _V_memio_lock;
extern vxllock* _V_refcnt_lock;
extern vxllock* _V_saved_idtfns_lock;
extern vxllock* _V_task_lock;
extern vxllock* _V_memlist_lock;
extern vxllock* _V_timeout_lock;
extern vxllock* _V_vm_list_lock;

// Lock-order faults the debug check has seen (checked while _V_vexaldebug is set).
extern u32 _V_lock_order_faults;

void _V_vxlspin_lock(volatile unsigned long* word);

// Atomic read-modify-write on 32-bit and 16-bit words.
void _V_atomic_incl(volatile u32* p);
void _V_atomic_decl(volatile u32* p);
void _V_atomic_andl(volatile u32* p, u32 v);
void _V_atomic_orl(volatile u32* p, u32 v);
void _V_atomic_addl(volatile u32* p, u32 v);
void _V_atomic_subl(volatile u32* p, u32 v);
void _V_atomic_ands(volatile u16* p, u16 v);
void _V_atomic_ors(volatile u16* p, u16 v);
void _V_atomic_init(int multiprocessor);

int _V_vxllock_alloc(vxllock** lockp, const char* name, u8 level, u8 flags);
void _V_vxllock_free(vxllock** lockp);
int _V_vxlcv_alloc(vxlcv** cvp);
void _V_vxlcv_free(vxlcv** cvp);

// Plain form: interrupts masked only on several processors.
unsigned long _V_lock_plain(vxllock* lock);
// Interrupt-masking form: interrupts always masked.
unsigned long _V_lock_masked(vxllock* lock);
void _V_unlock(vxllock* lock, unsigned long flags);

// Waits with the lock held (and only that lock); answers non-zero when a signal ended it.
int _V_vxlcv_wait_sig(vxlcv* cv, vxllock* lock);
int _V_vxlcv_wait_nosig(vxlcv* cv, vxllock* lock);
void _V_vxlcv_wakeup(vxlcv* cv);

// The session lock.
void _vddi_lock(vm86* vm86p, unsigned long* flags);
void _vddi_unlock(vm86* vm86p, unsigned long flags);
void _vddi_lock_unispl(vm86* vm86p, unsigned long* flags);
void _vddi_unlock_unispl(vm86* vm86p, unsigned long flags);
int _vddi_lock_is_mine();

int _V_alloc_global_mplocks();
void _V_free_global_mplocks();
int _V_alloc_vm86p_mplocks(vm86* vm86p);
void _V_free_vm86p_mplocks(vm86* vm86p);

// Holds a lock for a scope.
class LockHold {
 public:
  enum Form { kPlain, kMasked };
  LockHold(vxllock* lock, Form form)
      : lock_(lock), flags_(form == kPlain ? _V_lock_plain(lock) : _V_lock_masked(lock)) {}
  ~LockHold() { _V_unlock(lock_, flags_); }
  LockHold(const LockHold&) = delete;
  LockHold& operator=(const LockHold&) = delete;

 private:
  vxllock* lock_;
  unsigned long flags_;
};
