// The one kernel lock and the identity of the running entry.
#pragma once

#include <mutex>

struct task_struct;

namespace hk {

struct Task;
struct Waiter;

// Signal state of one request: what ends an interruptible sleep in it.
struct Signals {
  bool pending = false;  // a caught signal arrived for the process
  bool fatal = false;    // the process is gone, or its channel was dropped
  Waiter* waiter = nullptr;
};

// Held around every entry into module code; dropped only while sleeping.
extern std::mutex g_klock;

// One entry into the kernel on behalf of a task (or of none: timers, loader).
class Entry {
 public:
  // signals: of the request this entry serves (null for timers and the like).
  explicit Entry(Task* task, Signals* signals = nullptr);
  ~Entry();
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  std::unique_lock<std::mutex>& lock() { return lock_; }
  Task* task() const { return task_; }
  Signals* signals() const { return signals_; }
  // Kernel code on behalf of another task (a release run as the last closer).
  void set_task(Task* task) { task_ = task; }

 private:
  std::unique_lock<std::mutex> lock_;
  Task* task_;
  Task* requester_;
  Signals* signals_;
};

// The entry this thread is in, or null. Entries do not nest.
Entry* current_entry();
Task* current_task();

}  // namespace hk
