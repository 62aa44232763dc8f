/*
 * Holds the kernel lock from the start of an Entry and records that Entry per thread, which is how
 * code without a task argument finds its caller.
 */
#include "klock.h"

#include <algorithm>

#include "task.h"

namespace hk {

std::mutex g_klock;

namespace {
thread_local Entry* tl_entry = nullptr;
}

Entry::Entry(Task* task, Signals* signals) : lock_(g_klock), task_(task), requester_(task), signals_(signals) {
  tl_entry = this;
  if (requester_ && signals_) requester_->active.push_back(signals_);
}

Entry::~Entry() {
  // Uses requester_, not task_, which set_task may have changed since the signals were added.
  if (requester_ && signals_) {
    auto& a = requester_->active;
    a.erase(std::remove(a.begin(), a.end(), signals_), a.end());
  }
  tl_entry = nullptr;
}

Entry* current_entry() { return tl_entry; }

Task* current_task() { return tl_entry ? tl_entry->task() : nullptr; }

}  // namespace hk
