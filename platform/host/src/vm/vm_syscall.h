// System calls of a VM process's i386 user space (INT 0x80).
#pragma once

#include <hk/nxe.h>

#include "core/task.h"

namespace hk {

// Performs the call in regbase (number in EAX, arguments in EBX, ECX, EDX) on
// the process's own open files; the result goes to EAX.
void vm_syscall(Task& task, nxe_regs& regs);

// Whether the INT 0x80 that left regbase may reach the host's system calls:
// never from virtual-8086 mode; once the process has an emulator
// (nxe_set_syscall_cs), only from the emulator's code selector, before that
// only from protected-mode code outside the guest's rings (2 and 3).
bool vm_syscall_allowed(const Task& task, const nxe_regs& regs);
// The error code of the protection fault a refused INT 0x80 raises (its IDT entry).
constexpr uint32_t kSyscallRefusedError = 0x80 * 8 + 2;
// Length of INT 0x80: a refused call faults at the instruction, not past it.
constexpr uint32_t kSyscallInsnBytes = 2;

}  // namespace hk
