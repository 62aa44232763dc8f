// The image's private heap: from the end of its zero data to the limit word
// EndEmBrkP of its header. brk, sbrk, mmap and munmap move one break; every
// request is checked in 64 bits, so no size wraps the break out of the heap.
#pragma once

#include <stdint.h>

// The heap's bounds: the image's linker gives emHeapFloor (the end of its zero
// data, `end`) and its header EndEmBrkP; test programs give their own.
extern "C" char emHeapFloor[];
extern "C" uint32_t EndEmBrkP;

namespace emrt {

constexpr int EM_MAP_PRIVATE = 0x02, EM_MAP_ANONYMOUS = 0x20;
inline void* const EM_MAP_FAILED = reinterpret_cast<void*>(-1);

// emHeapFloor <= address < EndEmBrkP: the break becomes address, 0. Else the
// failure line, EM_ENOMEM and -1; the break stays.
int brk(uint32_t address);
// Moves the break by increment: the old break, or (void*)-1 with EM_ENOMEM.
void* sbrk(int32_t increment);
// The allocator's entry: grows only.
void* sbrkGrow(uint32_t size);
// Anonymous private requests without an address (addr 0, fd -1) are served
// from the break; anything else fails with EM_EINVAL.
void* mmap(void* addr, uint32_t length, int prot, int flags, int fd, int32_t offset);
// A region inside the heap that ends at the break gives the break back; 0 always.
int munmap(void* addr, uint32_t length);
uint32_t currentBreak();

}  // namespace emrt
