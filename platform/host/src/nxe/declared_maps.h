// Mappings a process declares through libsys: its shared file mappings from
// 0xB1000000 to the kernel (the memory image's view), where its native and
// simulated address spaces agree.
#pragma once

#include <cstdint>

#include "core/task.h"

namespace hk {

// The file fd (the host kernel's own descriptor of it; not taken over) is
// mapped shared at start: 0 or -errno.
int declared_map(Task& task, uint32_t start, uint32_t length, int prot, uint32_t offset, int fd);
// The process unmapped (or replaced) [start, start + length): its part of the declared range goes.
int declared_unmap(Task& task, uint32_t start, uint32_t length);

}  // namespace hk
