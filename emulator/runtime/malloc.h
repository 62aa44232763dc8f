// The image's allocator over its heap: first fit on an address-ordered free
// list that merges neighbours; large blocks come from mmap, and one freed at
// the break gives the break back.
#pragma once

#include <stddef.h>

namespace emrt {

constexpr size_t EM_MMAP_THRESHOLD = 64 * 1024;

void* malloc(size_t size);
void free(void* block);

}  // namespace emrt
