// Simulated physical memory: one range of the host kernel's address space
// whose offsets are physical addresses. Every allocated block is a memory file
// of its own mapped there, so a device mapping (remap_page_range) hands a
// process the files of the blocks it maps and nothing else; free pages are
// zero pages of no file.
#pragma once

#include <cstdint>

namespace hk {

constexpr uint32_t kPhysBytes = 64u << 20;

bool physmem_init();
// 2^order contiguous pages, zero-filled, or null (kernel lock held).
void* physmem_alloc(unsigned order);
// False when address is not the start of a block of that order.
bool physmem_free(void* address, unsigned order);
// The physical address of a kernel address in physical memory, or -1.
long physmem_phys(const void* address);

// The allocated block holding physical address phys: its memory file (owned
// by physical memory), where phys lies in it and the bytes from there to the
// block's end. False for a free page.
struct PhysFile {
  int fd;
  uint32_t offset, left;
};
bool physmem_file(uint32_t phys, PhysFile* out);

// Where the kernel sees physical memory in every process's linear space.
constexpr uint32_t kKernelBase = 0xC0000000u;
// Pages (as an order) of a private TSS with its I/O bitmap.
constexpr unsigned kTssOrder = 2;
// Pages (as an order) of a process LDT: 8192 descriptors.
constexpr unsigned kLdtOrder = 4;
constexpr unsigned kLdtEntries = 8192;

}  // namespace hk
