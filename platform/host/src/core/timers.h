// Jiffies and the kernel timer list.
#pragma once

#include <hk/timer.h>

#include <cstdint>

namespace hk {

// Advances jiffies by one and runs the timers due (kernel lock held).
void timer_tick();
// Ticks every 10 ms on a thread of its own (not in stepped mode).
void timer_start_clock();
// Drops the pending timers whose function lies in [begin, end) (an unloaded module).
unsigned timer_drop_range(uintptr_t begin, uintptr_t end);

}  // namespace hk
