// System calls of a VM process's i386 user space (INT 0x80).
#pragma once

#include <hk/nxe.h>

#include "task.h"

namespace hk {

// Performs the call in regbase (number in EAX, arguments in EBX, ECX, EDX) on
// the process's own open files; the result goes to EAX.
void vm_syscall(Task& task, nxe_regs& regs);

}  // namespace hk
