// Message stream queues. A reader takes the head block out of the queue
// before copying it, and puts back what it did not consume.
#include <cstring>

#include <hk/kernel.h>

#include "nxe_probe.h"
#include "streams.h"

// Queues message blocks in a linked list for readers who may sleep until one arrives.
// _V_str_putnext appends a block and wakes sleeping readers and pollers; _V_str_getmsg takes the
// head block, copies what fits to user space and returns any rest to the head. A block belongs to
// the queue while linked and otherwise to whoever took it out, and _V_str_freemsg ends it. Changes
// to the list and its count are made under the queue's lock.
s32 _V_queue_msg_limit = 34;
// _V_str_canputnext refuses from 30 messages, while _V_str_putnext drops only from 34, which
// leaves room for four more from writers already past the check.
s32 _V_queue_canput_limit = 30;

namespace {

constexpr u8 kStreamLockLevel = 248;

// The first word of whatever tail designates.
void link_after_tail(str_queue* q, mblk* b) { *static_cast<mblk**>(q->tail) = b; }
static_assert(offsetof(str_queue, head) == 0 && offsetof(mblk, next) == 0, "tail links through first words");

mblk* take_head(str_queue* q) {
  mblk* b = q->head;
  if (!b) return nullptr;
  q->head = b->next;
  b->next = nullptr;
  --q->count;
  // An emptied queue's tail must designate the queue again so that the next append writes head;
  // otherwise it would write into the block just taken.
  if (!q->head) q->tail = q;
  return b;
}

void push_head(str_queue* q, mblk* b) {
  ++q->count;
  b->next = q->head;
  if (!q->head) q->tail = b;
  q->head = b;
}

bool well_formed(const mblk* b) {
  if (b->type > MBLK_CTL) return false;
  if (!b->base) return b->rptr == b->wptr;
  return b->rptr >= b->base && b->rptr <= b->wptr && b->wptr <= b->base + b->size;
}

}  // namespace

str_queue* _V_str_alloc_queue() {
  auto* q = static_cast<str_queue*>(kmalloc(sizeof(str_queue), GFP_KERNEL));
  if (!q) return nullptr;
  std::memset(q, 0, sizeof *q);
  q->tail = q;
  init_waitqueue_head(&q->poll_wait);
  if (!_V_vxllock_alloc(&q->lock, "str_queue", kStreamLockLevel, VXLLOCK_MODULE_LIST)) {
    kfree(q);
    return nullptr;
  }
  if (!_V_vxlcv_alloc(&q->cv)) {
    _V_vxllock_free(&q->lock);
    kfree(q);
    return nullptr;
  }
  return q;
}

void _V_str_free_queue(str_queue* q) {
  if (!q) return;
  _V_str_empty_queue(q);
  _V_vxlcv_free(&q->cv);
  _V_vxllock_free(&q->lock);
  kfree(q);
}

mblk* _V_str_allocb(u32 size) {
  u32 bytes = size;
  // Sizes round up to a power of two from 32 to 4096, so 100 becomes 128; a larger request keeps
  // its exact size.
  for (u32 s = 32; s <= 4096; s *= 2) {
    if (s >= size) {
      bytes = s;
      break;
    }
  }
  auto* b = static_cast<mblk*>(kmalloc(sizeof(mblk), GFP_ATOMIC));
  u8* base = b ? static_cast<u8*>(kmalloc(bytes, GFP_ATOMIC)) : nullptr;
  if (!base) {
    kfree(b);
    printk("_V_str_allocb: Returning NULL!!!\n");
    return nullptr;
  }
  b->next = nullptr;
  b->rptr = b->wptr = b->base = base;
  b->type = MBLK_DATA;
  b->size = bytes;
  return b;
}

void _V_str_freemsg(mblk* b) {
  if (!b) return;
  kfree(b->base);
  kfree(b);
}

u32 _V_str_msgdsize(const mblk* b) { return u32(b->wptr - b->rptr); }

int _V_str_adjmsg(mblk* b, u32 n) {
  if (n > b->size) return 0;
  b->rptr += n;
  return 1;
}

void _V_str_putnext(str_queue* q, mblk* b) {
  u32 waiting = 0;
  bool dropped;
  {
    LockHold hold(q->lock, LockHold::kPlain);
    dropped = q->count >= _V_queue_msg_limit;
    if (!dropped) {
      b->next = nullptr;
      link_after_tail(q, b);
      q->tail = b;
      ++q->count;
      // Read and cleared in the same locked step as the append, so a reader that goes to sleep
      // later is counted for the next one.
      waiting = q->waiting;
      q->waiting = 0;
    }
  }
  if (dropped) {
    printk("_V_str_putnext: queue overflow: dropping a message\n");
    _V_str_freemsg(b);
    return;
  }
  if (waiting) _V_vxlcv_wakeup(q->cv);
  if (q->poll_registered) {
    if (_V_nxe_pollwake_func) _V_nxe_pollwake_func(&q->poll_wait);
    else wake_up_interruptible(&q->poll_wait);
  }
}

void _V_str_putbq(str_queue* q, mblk* b) {
  LockHold hold(q->lock, LockHold::kPlain);
  push_head(q, b);
}

void _V_str_putctl(str_queue* q, u8 type) {
  auto* b = static_cast<mblk*>(kmalloc(sizeof(mblk), GFP_ATOMIC));
  if (!b) {
    printk("_V_str_putctl: allocation failed, type %d\n", type);
    return;
  }
  std::memset(b, 0, sizeof *b);
  b->type = type;
  _V_str_putbq(q, b);
}

mblk* _V_str_getq(str_queue* q) {
  if (!q) return nullptr;
  LockHold hold(q->lock, LockHold::kPlain);
  return take_head(q);
}

void _V_str_rlsfirst(str_queue* q) { _V_str_freemsg(_V_str_getq(q)); }

void _V_str_empty_queue(str_queue* q) {
  if (!q) {
    printk("_V_str_empty_queue: zero queue pointer\n");
    return;
  }
  while (mblk* b = _V_str_getq(q)) {
    if (!b->base) printk("_V_str_empty_queue: bad data ptr\n");
    _V_str_freemsg(b);
  }
}

int _V_str_canputnext(str_queue* q) { return q->count < _V_queue_canput_limit; }

int _V_str_getmsg(str_queue* q, strmsg* m, int nonblocking) {
  m->data.len = 0;
  m->ctl.len = 0;
  mblk* b;
  {
    unsigned long f = _V_lock_plain(q->lock);
    // Tested again after a wake-up, because another reader may have taken the block first.
    while (!q->head) {
      if (nonblocking) {
        _V_unlock(q->lock, f);
        return -EAGAIN;
      }
      ++q->waiting;
      if (_V_vxlcv_wait_sig(q->cv, q->lock)) {
        _V_unlock(q->lock, f);
        return -ERESTARTSYS;
      }
    }
    // The block leaves the queue and the lock is dropped before the copy, since copy_to_user can
    // fault and sleep, which a spin lock's holder must not do.
    b = take_head(q);
    _V_unlock(q->lock, f);
  }
  if (!well_formed(b)) {
    printk("<4>_V_str_getmsg: bad msg type %d\n", b->type);
    _V_str_freemsg(b);
    return -EFAULT;
  }
  strbuf& sb = b->type == MBLK_DATA ? m->data : m->ctl;
  s32 avail = s32(b->wptr - b->rptr);
  s32 n = sb.maxlen < avail ? sb.maxlen : avail;
  if (n < 0) n = 0;
  if (n && copy_to_user(reinterpret_cast<void*>(uintptr_t(sb.buf)), b->rptr, u32(n))) {
    // rptr has not moved, so a later read can fetch the same bytes again.
    _V_str_putbq(q, b);
    return -EFAULT;
  }
  b->rptr += n;
  // With 100 bytes waiting and maxlen 60, 60 are copied and the other 40 go back to the head for
  // the next read. A control block without data is freed here and 0 is returned.
  if (b->rptr == b->wptr) _V_str_freemsg(b);
  else _V_str_putbq(q, b);
  sb.len = n;
  return n;
}
