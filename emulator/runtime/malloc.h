// The image's allocator over its heap: first fit on an address-ordered free
// list that merges neighbours; large blocks come from mmap, and one freed at
// the break gives the break back.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace emrt {

constexpr size_t EM_MMAP_THRESHOLD = 64 * 1024;

void* malloc(size_t size);
void free(void* block);
// Blocks handed out and not yet freed.
uint32_t mallocBlocksInUse();
// Forgets every block, for a heap whose break went back to its floor.
void mallocReset();

}  // namespace emrt
