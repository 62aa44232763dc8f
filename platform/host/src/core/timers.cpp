/*
 * Counts jiffies and runs timers from one doubly linked list, which the exported timer calls and
 * the tick share. A tick gathers the due timers, orders them, then unlinks and calls them one at a
 * time. The list has no lock of its own, so its users must hold the kernel lock.
 */
#include "timers.h"

#include <chrono>
#include <thread>
#include <vector>

#include "klock.h"

volatile unsigned long jiffies = 0;

namespace hk {

namespace {

// Pending timers in the order they were added; `prev` of the first is null.
timer_list* g_first = nullptr;
timer_list* g_last = nullptr;

void unlink(timer_list* t) {
  if (t->prev) t->prev->next = t->next; else g_first = t->next;
  if (t->next) t->next->prev = t->prev; else g_last = t->prev;
  t->next = t->prev = nullptr;
}

// A lone timer has both links null, so only the comparison with g_first tells it from one that is
// not queued.
bool is_pending(const timer_list* t) { return t->next || t->prev || g_first == t; }

void link(timer_list* t) {
  t->next = nullptr;
  t->prev = g_last;
  if (g_last) g_last->next = t; else g_first = t;
  g_last = t;
}

}  // namespace

void timer_tick() {
  ++jiffies;
  // Timers due now, earliest expiry first, then in the order added. Timers
  // that callbacks add meanwhile wait for the next tick.
  std::vector<timer_list*> due;
  // The signed difference keeps the test right when jiffies wraps: with expires 5 and jiffies at
  // its maximum it is -6, so the timer is not due.
  for (timer_list* t = g_first; t; t = t->next)
    if (long(jiffies - t->expires) >= 0) due.push_back(t);
  std::vector<timer_list*> ordered;
  while (!due.empty()) {
    size_t best = 0;
    for (size_t i = 1; i < due.size(); ++i)
      if (long(due[i]->expires - due[best]->expires) < 0) best = i;
    ordered.push_back(due[best]);
    due.erase(due.begin() + long(best));
  }
  for (size_t i = 0; i < ordered.size(); ++i) {
    timer_list* t = ordered[i];
    if (!is_pending(t)) continue;  // cancelled by an earlier callback
    // Unlinked before the call, so that the callback may add the same timer again.
    unlink(t);
    t->function(t->data);
  }
}

void timer_start_clock() {
  std::thread([] {
    auto next = std::chrono::steady_clock::now();
    for (;;) {
      // Stepping from the previous deadline keeps time spent in callbacks from adding up as drift.
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
      Entry entry(nullptr);
      timer_tick();
    }
  }).detach();
}

unsigned timer_drop_range(uintptr_t begin, uintptr_t end) {
  unsigned dropped = 0;
  for (timer_list* t = g_first; t;) {
    timer_list* next = t->next;
    uintptr_t fn = reinterpret_cast<uintptr_t>(t->function);
    uintptr_t rec = reinterpret_cast<uintptr_t>(t);
    // The record's own address counts too, since a timer stored in the range would leave the list
    // pointing into it.
    if ((fn >= begin && fn < end) || (rec >= begin && rec < end)) {
      unlink(t);
      ++dropped;
    }
    t = next;
  }
  return dropped;
}

}  // namespace hk

using namespace hk;

extern "C" {

void init_timer(timer_list* timer) { timer->next = timer->prev = nullptr; }

int timer_pending(const timer_list* timer) { return is_pending(timer); }

void add_timer(timer_list* timer) {
  if (is_pending(timer)) unlink(timer);
  link(timer);
}

int del_timer(timer_list* timer) {
  if (!is_pending(timer)) return 0;
  unlink(timer);
  return 1;
}

int mod_timer(timer_list* timer, unsigned long expires) {
  int was = del_timer(timer);
  timer->expires = expires;
  link(timer);
  return was;
}

}  // extern "C"
