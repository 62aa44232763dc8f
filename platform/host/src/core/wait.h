// Sleeping and waking inside the kernel.
#pragma once

#include <hk/fs.h>
#include <hk/sched.h>

#include <condition_variable>
#include <vector>

namespace hk {

struct Waiter {
  std::condition_variable cv;
  bool woken = false;
  bool interruptible = false;
};

// Wakes one sleeper (kernel lock held).
void wake(Waiter& waiter);

// Sleeps until woken (or, when interruptible, until a signal is pending),
// dropping the kernel lock meanwhile. True when a signal ended the sleep.
bool sleep_waiter(Waiter& waiter);

}  // namespace hk

// A waiter's link on one wait queue.
struct wait_queue_entry {
  wait_queue_entry* next;
  hk::Waiter* waiter;
};

// What a poll request collects: one link per queue the file's poll entry names.
struct poll_table_struct {
  hk::Waiter* waiter;
  std::vector<wait_queue_entry*> links;
};

namespace hk {
void queue_add(wait_queue_head* queue, wait_queue_entry* link);
void queue_remove(wait_queue_head* queue, wait_queue_entry* link);
// Removes every link a poll registered.
void poll_table_clear(poll_table_struct& table);
}  // namespace hk
