// The output queue of scan codes and its writes to the keyboard node.
#pragma once

#include <cstdint>

constexpr int KT_QUEUE_SIZE = 30;

// Queues the bytes (pieces of at most KT_QUEUE_SIZE) and writes the queue out
// when it is full, when the next piece does not fit, and after the bytes
// when `flush` is set; a count of 0 with `flush` only writes the queue out.
void queue_scancodes(const uint8_t *bytes, int count, bool flush);
inline void flush_queue() { queue_scancodes(nullptr, 0, true); }

// The modifiers that keyterm holds down in the guest (SCAN_* bits of
// termsetup.h: both Shifts, Ctrls and Alts). A write that the node refused
// with break codes among its dropped bytes makes the next write begin with
// the break codes of every modifier not held.
void set_held_modifiers(uint32_t (*held)());

// Ends keyterm when it can no longer feed the session: SIGTERM to dos, exit
// status 0.
[[noreturn]] void fatal_exit();
