// One implementation of the ring queues for the three element widths.
#include <hk/kernel.h>

#include "irq.h"
#include "queues.h"

namespace {

// Keeps first-in, first-out rings over a buffer the caller supplies, one template per operation,
// with a macro at the end giving each element width its named functions. Elements enter at tail
// and leave at head, and both wrap at end. Put, get, flush and count run under a QueueGuard;
// release takes no lock, so nothing else may use the queue by then.
constexpr u8 kQueueLockLevel = 224;

// Interrupts masked, and the queue's own lock when it has one.
template <typename T>
class QueueGuard {
 public:
  explicit QueueGuard(ring_queue<T>* q) : q_(q) {
    if (own()) flags_ = _V_lock_masked(q->lock);
    else flags_ = _V_get_flags_and_cli();
  }
  ~QueueGuard() {
    if (own()) _V_unlock(q_->lock, flags_);
    else restore_flags(flags_);
  }
  QueueGuard(const QueueGuard&) = delete;
  QueueGuard& operator=(const QueueGuard&) = delete;

 private:
  bool own() const { return (q_->flags & RQ_OWN_LOCK) && q_->lock; }
  ring_queue<T>* q_;
  unsigned long flags_;
};

template <typename T>
void set_pointers(ring_queue<T>* q, T* buffer, u32 size) {
  q->start = q->head = q->tail = buffer;
  q->end = buffer + size;
}

template <typename T>
int init(ring_queue<T>* q, T* buffer, u32 size, int own_lock, const char* lock_name) {
  if (!own_lock) {
    QueueGuard<T> g(q);
    q->flags &= ~RQ_OWN_LOCK;
    set_pointers(q, buffer, size);
    return 1;
  }
  if (!_V_vxllock_alloc(&q->lock, lock_name, kQueueLockLevel, 0)) return 0;
  // The guard chooses by RQ_OWN_LOCK, which is not set until the next line, so the new lock is
  // taken directly. A failed allocation has already returned with the ring pointers unchanged.
  unsigned long f = _V_lock_masked(q->lock);
  q->flags |= RQ_OWN_LOCK;
  set_pointers(q, buffer, size);
  _V_unlock(q->lock, f);
  return 1;
}

template <typename T>
void release(ring_queue<T>* q) {
  if ((q->flags & RQ_OWN_LOCK) && q->start) {
    _V_vxllock_free(&q->lock);
    q->flags &= ~RQ_OWN_LOCK;
  }
  q->start = q->end = q->tail = q->head = nullptr;
}

template <typename T>
T* advance(const ring_queue<T>* q, T* p) {
  return p + 1 == q->end ? q->start : p + 1;
}

template <typename T>
int put(ring_queue<T>* q, T element) {
  QueueGuard<T> g(q);
  T* next = advance(q, q->tail);
  // One place stays free so that head == tail can only mean empty. A buffer of 4 holds 3: with
  // head at 0 and tail at 3, the next place wraps to 0 and the element is refused.
  if (next == q->head) return 0;
  *q->tail = element;
  q->tail = next;
  return 1;
}

template <typename T>
int get(ring_queue<T>* q, T* element, bool take) {
  QueueGuard<T> g(q);
  if (q->head == q->tail) return 0;
  *element = *q->head;
  // A peek leaves head alone, so the next get answers the same element.
  if (take) q->head = advance(q, q->head);
  return 1;
}

template <typename T>
void flush(ring_queue<T>* q) {
  QueueGuard<T> g(q);
  q->head = q->tail = q->start;
}

template <typename T>
u32 count(ring_queue<T>* q) {
  QueueGuard<T> g(q);
  if (q->head <= q->tail) return u32(q->tail - q->head);
  // Tail has wrapped below head: with size 8, head at 6 and tail at 2, this gives 8 + (2 - 6) = 4.
  return u32((q->end - q->start) + (q->tail - q->head));
}

}  // namespace

#define VXL_QUEUE_FAMILY(NAME, T, LOCK_NAME)                                                                \
  int _V_init_##NAME##_queue(ring_queue<T>* q, T* buffer, u32 size, int own_lock) {                    \
    return init(q, buffer, size, own_lock, LOCK_NAME);                                                  \
  }                                                                                                     \
  void _V_free_##NAME##_queue(ring_queue<T>* q) { release(q); }                                         \
  int _V_put_onto_##NAME##_queue(ring_queue<T>* q, T element) { return put(q, element); }               \
  int _V_get_from_##NAME##_queue(ring_queue<T>* q, T* element) { return get(q, element, true); }        \
  int _V_peek_##NAME##_queue(ring_queue<T>* q, T* element) { return get(q, element, false); }           \
  void _V_flush_##NAME##_queue(ring_queue<T>* q) { flush(q); }                                          \
  u32 _V_##NAME##_queue_count(ring_queue<T>* q) { return count(q); }

VXL_QUEUE_FAMILY(byte, u8, "bq_lock")
VXL_QUEUE_FAMILY(word, u16, "qw_lock")
VXL_QUEUE_FAMILY(long, u32, "ql_lock")
