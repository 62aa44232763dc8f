// Shared by the stand-in files: their reset hooks, called by layer_reset(), and
// the one lock that keeps their state whole when the monitor runs on several threads.
#pragma once

#include <mutex>

void kernel_reset();
void registry_reset();
void files_reset();
void spooler_reset();
void user_reset();
void host_reset();

std::recursive_mutex& layer_mutex();

struct LayerLock {
  LayerLock() { layer_mutex().lock(); }
  ~LayerLock() { layer_mutex().unlock(); }
  LayerLock(const LayerLock&) = delete;
  LayerLock& operator=(const LayerLock&) = delete;
};
