// System calls of a VM process's user space that need the process's identity
// or change its own state: its native half performs them.
#pragma once

#include <hk/nxe.h>

#include "core/task.h"

namespace hk {

// True when the call in EAX is one of them.
bool vm_upcall_known(uint32_t nr);
// Performs it: guest buffers and paths are copied (bounded) both ways; the result, or -errno.
long vm_upcall(Task& task, const nxe_regs& regs);

}  // namespace hk
