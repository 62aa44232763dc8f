// Running the user space of a virtual-machine process on the CPU.
#pragma once

#include "core/klock.h"
#include "core/task.h"

namespace hk {

// Before an ioctl: the caller's frame as a native process's system call leaves it.
void vm_native_frame(Task& task);
// After it: true when the frame was rewritten to return into the simulated CPU's user mode.
bool vm_frame_is_guest(Task& task);
// Runs the process's user space from its frame until the process ends or
// takes a fatal signal; answers the result of the call it stays in.
int vm_run(Task& task, Entry& entry);

}  // namespace hk
