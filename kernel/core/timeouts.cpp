// Host timeouts on a list guarded by _V_timeout_lock. Whoever unlinks an
// entry from the list owns it and frees it; the timer function touches an
// entry only after finding it still linked.
#include <cstring>

#include <hk/kernel.h>

#include "locks.h"
#include "timeouts.h"

namespace {

// Runs a function once after a number of host ticks, with one kernel timer per entry. timeout
// links an entry and starts its timer; the entry is later unlinked under the lock by
// _V_do_timeout, untimeout or _V_untimeout_all and disposed of after the lock is released. The
// list is circular around lut_list_head, so linking and unlinking need no case for an empty list.
lut_entry lut_list_head = {&lut_list_head, &lut_list_head, nullptr, nullptr, 0, {}};
u32 lut_unique_id = 1;

void unlink(lut_entry* e) {
  e->prev->next = e->next;
  e->next->prev = e->prev;
  e->next = e->prev = nullptr;
}

// Compares addresses without reading through the pointer, as the entry may already be freed. The
// caller holds _V_timeout_lock.
bool linked(const lut_entry* e) {
  for (const lut_entry* p = lut_list_head.next; p != &lut_list_head; p = p->next)
    if (p == e) return true;
  return false;
}

void dispose(lut_entry* e) {
  del_timer(&e->timer);
  std::memset(e, 0, sizeof *e);
  kfree(e);
}

void _V_do_timeout(unsigned long data) {
  auto* e = reinterpret_cast<lut_entry*>(data);
  timeout_fn func;
  void* arg;
  {
    LockHold hold(_V_timeout_lock, LockHold::kMasked);
    if (!linked(e)) return;  // cancelled: its canceller freed it
    unlink(e);
    // Copied out because dispose clears and frees the entry before the function is called.
    func = e->func;
    arg = e->arg;
  }
  dispose(e);
  // Called with the list lock released, so the function may itself call timeout.
  func(arg);
}

}  // namespace

u32 timeout(timeout_fn func, void* arg, s32 ticks) {
  auto* e = static_cast<lut_entry*>(kmalloc(sizeof(lut_entry), GFP_ATOMIC));
  if (!e) {
    printk("Vexal: timeout: kmalloc failed\n");
    return 0;
  }
  std::memset(e, 0, sizeof *e);
  e->func = func;
  e->arg = arg;
  init_timer(&e->timer);
  // Negative tick counts are treated as 0.
  e->timer.expires = jiffies + (unsigned long)(ticks > 0 ? ticks : 0);
  e->timer.data = reinterpret_cast<unsigned long>(e);
  e->timer.function = _V_do_timeout;
  u32 id;
  {
    LockHold hold(_V_timeout_lock, LockHold::kMasked);
    id = lut_unique_id++;
    // Id 0 means failure, so the counter skips it when it wraps: 0xffffffff is followed by 1.
    if (lut_unique_id == 0) lut_unique_id = 1;
    e->id = id;
    e->prev = lut_list_head.prev;
    e->next = &lut_list_head;
    lut_list_head.prev->next = e;
    lut_list_head.prev = e;
    // Started after linking and under the lock, so a timer that expires at once still finds its
    // entry.
    add_timer(&e->timer);
  }
  return id;
}

void untimeout(u32 id) {
  if (id == 0) return;
  lut_entry* found = nullptr;
  {
    LockHold hold(_V_timeout_lock, LockHold::kMasked);
    for (lut_entry* p = lut_list_head.next; p != &lut_list_head; p = p->next) {
      if (p->id == id) {
        found = p;
        unlink(p);
        break;
      }
    }
  }
  if (found) dispose(found);
}

void _V_untimeout_all() {
  for (;;) {
    lut_entry* e;
    {
      LockHold hold(_V_timeout_lock, LockHold::kMasked);
      // Takes the first entry afresh on each pass, since the list may change while the lock is
      // released for dispose.
      e = lut_list_head.next;
      if (e == &lut_list_head) return;
      unlink(e);
    }
    dispose(e);
  }
}
