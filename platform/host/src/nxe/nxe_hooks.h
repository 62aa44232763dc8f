// The hooks modules install through NXE, as the rest of the host calls them.
#pragma once

#include <hk/nxe.h>

namespace hk {
struct Task;
// Runs hook id with arg when installed (kernel lock held).
void nxe_run_hook(int id, unsigned long arg);
// A child of parent starts with its session pointer (the word of regbase
// that fork copies); the fork hook runs as the child when it inherited one.
void nxe_fork(Task& child, Task& parent);
// The return-to-user point: runs the hook when an event was posted to the task.
void nxe_return_to_user(Task& task);
}  // namespace hk
