/*
 * Puts kernel requests to sleep on a condition variable under the kernel lock and wakes them
 * through wait queues. A sleeper links its Waiter on one queue, or through poll_wait on several,
 * then blocks in sleep_waiter. Waking sets a flag and leaves the links in place, so the sleeper's
 * side must take them off before the Waiter goes away.
 */
#include "wait.h"

#include <thread>

#include "klock.h"
#include "printk_log.h"
#include "task.h"

namespace hk {

void wake(Waiter& waiter) {
  waiter.woken = true;
  waiter.cv.notify_one();
}

// A wake wins over a signal: when both have come the answer is false. Without an Entry there is no
// lock to give up, so it answers true at once.
bool sleep_waiter(Waiter& waiter) {
  Entry* entry = current_entry();
  if (!entry) {
    printk("<2>hostkernel: sleep outside a process context\n");
    return true;
  }
  Signals* signals = entry->signals();
  auto interrupted = [&] { return waiter.interruptible && signals && (signals->pending || signals->fatal); };
  // Lets the code that raises a signal find the sleep to wake. It is cleared afterwards because
  // the Waiter belongs to the caller and may soon be gone.
  if (signals) signals->waiter = &waiter;
  while (!waiter.woken && !interrupted()) waiter.cv.wait(entry->lock());
  if (signals) signals->waiter = nullptr;
  return !waiter.woken && interrupted();
}

void queue_add(wait_queue_head* queue, wait_queue_entry* link) {
  link->next = queue->first;
  queue->first = link;
}

void queue_remove(wait_queue_head* queue, wait_queue_entry* link) {
  for (wait_queue_entry** p = &queue->first; *p; p = &(*p)->next) {
    if (*p == link) {
      *p = link->next;
      return;
    }
  }
}

namespace {

// The link must stay the first member, because poll_table_clear casts the entry's address back to
// the PollLink.
struct PollLink {
  wait_queue_entry link;
  wait_queue_head* queue;
};

void wake_queue(wait_queue_head* queue, bool interruptible_only) {
  if (!queue) return;
  for (wait_queue_entry* e = queue->first; e; e = e->next)
    if (!interruptible_only || e->waiter->interruptible) wake(*e->waiter);
}

void sleep_on_queue(wait_queue_head* queue, bool interruptible) {
  Waiter waiter;
  waiter.interruptible = interruptible;
  wait_queue_entry link{nullptr, &waiter};
  queue_add(queue, &link);
  sleep_waiter(waiter);
  queue_remove(queue, &link);
}

}  // namespace

void poll_table_clear(poll_table_struct& table) {
  for (wait_queue_entry* e : table.links) {
    PollLink* pl = reinterpret_cast<PollLink*>(e);
    queue_remove(pl->queue, &pl->link);
    delete pl;
  }
  table.links.clear();
}

}  // namespace hk

using namespace hk;

extern "C" {

void init_waitqueue_head(wait_queue_head* queue) {
  queue->first = nullptr;
  queue->spare = 0;
}

void sleep_on(wait_queue_head* queue) { sleep_on_queue(queue, false); }
void interruptible_sleep_on(wait_queue_head* queue) { sleep_on_queue(queue, true); }
void wake_up(wait_queue_head* queue) { wake_queue(queue, false); }
void wake_up_interruptible(wait_queue_head* queue) { wake_queue(queue, true); }

// Gives up the kernel lock for a moment, so state guarded by it may have changed on return.
void schedule(void) {
  Entry* entry = current_entry();
  if (!entry) return;
  entry->lock().unlock();
  std::this_thread::yield();
  entry->lock().lock();
}

void poll_wait(struct file*, wait_queue_head* queue, poll_table* table) {
  if (!table || !queue) return;
  PollLink* pl = new PollLink{{nullptr, table->waiter}, queue};
  queue_add(queue, &pl->link);
  table->links.push_back(&pl->link);
}

}  // extern "C"
