// Simulated physical memory: one memory file whose offsets are physical
// addresses. Kernel pages come from it, and processes map parts of it
// (remap_page_range), so both sides see the same bytes.
#pragma once

#include <cstdint>

namespace hk {

constexpr uint32_t kPhysBytes = 64u << 20;

bool physmem_init();
int physmem_fd();
// 2^order contiguous pages, or null (kernel lock held).
void* physmem_alloc(unsigned order);
// False when address is not a page block of physical memory.
bool physmem_free(void* address, unsigned order);
// The physical address of a kernel address in physical memory, or -1.
long physmem_phys(const void* address);
// Where the kernel sees physical memory in every process's linear space.
constexpr uint32_t kKernelBase = 0xC0000000u;
// Pages (as an order) of a private TSS with its I/O bitmap.
constexpr unsigned kTssOrder = 2;
// Pages (as an order) of a process LDT: 8192 descriptors.
constexpr unsigned kLdtOrder = 4;
constexpr unsigned kLdtEntries = 8192;

}  // namespace hk
