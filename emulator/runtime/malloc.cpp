/*
 * Hands out blocks that carry an 8-byte header in front of the caller's bytes. Small requests
 * search the free list first and grow the heap only when nothing fits, while large ones go
 * straight to mmap. Freed blocks return to the list, except a mapped one that ends at the break,
 * which lowers the break instead.
 */
#include "malloc.h"

#include <stdint.h>

#include "heap.h"

namespace emrt {

namespace {

constexpr uint32_t kMapped = 1;

struct Block {
  uint32_t size;  // with this header, a multiple of 8
  uint32_t flags;
  // Lies behind the header, in the bytes the caller gets, so it holds only while the block is on
  // the list.
  Block* next;    // while free
};
constexpr uint32_t kHeader = 8;
constexpr uint32_t kSmallest = sizeof(Block) + 4;

Block* free_list;
uint32_t in_use;

char* end_of(Block* b) { return reinterpret_cast<char*>(b) + b->size; }

// Into the address-ordered list, merged with the blocks it touches.
void release(Block* b) {
  Block* prev = nullptr;
  Block* next = free_list;
  while (next && next < b) {
    prev = next;
    next = next->next;
  }
  b->next = next;
  if (prev) prev->next = b;
  else free_list = b;
  // The block takes in its successor first, so the merge with prev below can join all three.
  if (next && end_of(b) == reinterpret_cast<char*>(next)) {
    b->size += next->size;
    b->next = next->next;
  }
  if (prev && end_of(prev) == reinterpret_cast<char*>(b)) {
    prev->size += b->size;
    prev->next = b->next;
  }
}

Block* take_free(uint32_t need) {
  for (Block** link = &free_list; *link; link = &(*link)->next) {
    Block* b = *link;
    if (b->size < need) continue;
    // A remainder too small to be a block stays attached, and b keeps its full size so that free
    // gives it all back.
    if (b->size - need >= kSmallest) {
      Block* rest = reinterpret_cast<Block*>(reinterpret_cast<char*>(b) + need);
      rest->size = b->size - need;
      rest->flags = 0;
      rest->next = b->next;
      *link = rest;
      b->size = need;
    } else {
      *link = b->next;
    }
    return b;
  }
  return nullptr;
}

}  // namespace

void* malloc(size_t size) {
  // Keeps the rounding below from overflowing 32 bits.
  if (size > 0x7fffffffu - kHeader - 7) return nullptr;
  // Adds the header and rounds up to 8: a size of 20 gives 32.
  uint32_t need = (uint32_t(size) + kHeader + 7) & ~7u;
  if (need < kSmallest) need = kSmallest;
  Block* b;
  uint32_t flags = 0;
  if (need >= EM_MMAP_THRESHOLD) {
    void* p = mmap(nullptr, need, 3, EM_MAP_PRIVATE | EM_MAP_ANONYMOUS, -1, 0);
    if (p == EM_MAP_FAILED) return nullptr;
    b = static_cast<Block*>(p);
    b->size = need;
    flags = kMapped;
  } else if (!(b = take_free(need))) {
    void* p = sbrkGrow(need);
    if (p == EM_MAP_FAILED) return nullptr;
    b = static_cast<Block*>(p);
    b->size = need;
  }
  b->flags = flags;
  ++in_use;
  return reinterpret_cast<char*>(b) + kHeader;
}

void free(void* block) {
  if (!block) return;
  Block* b = reinterpret_cast<Block*>(static_cast<char*>(block) - kHeader);
  --in_use;
  // A mapped block below the break joins the free list as an ordinary one, where it can serve
  // small requests.
  if ((b->flags & kMapped) && uint32_t(uintptr_t(end_of(b))) == currentBreak()) {
    munmap(b, b->size);
    return;
  }
  b->flags = 0;
  release(b);
}

uint32_t mallocBlocksInUse() { return in_use; }

// The break itself is not moved here.
void mallocReset() {
  free_list = nullptr;
  in_use = 0;
}

}  // namespace emrt
