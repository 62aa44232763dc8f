// Fixed-address mappings that never replace a mapping already in place.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

// True when no page of [addr, addr + len) is mapped in this process.
bool range_unmapped(uintptr_t addr, size_t len);
// mmap with MAP_FIXED at addr when the range is free; MAP_FAILED with errno
// EEXIST when something is mapped there already.
void *map_fixed(uintptr_t addr, size_t len, int prot, int flags, int fd, off_t offset);
