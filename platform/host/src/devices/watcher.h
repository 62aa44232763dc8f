// Notices last closes of open files and exits of processes.
#pragma once

namespace hk {
void watcher_start();
// The set of things to watch has changed.
void watcher_poke();
}  // namespace hk
