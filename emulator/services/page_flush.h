// The page-mapping flushes the services ask for, with guest-given page
// numbers and counts.
#pragma once

#include <stdint.h>

// Flushes pages x 4096 bytes from address (rounded down to a page), computed
// in 64 bits and clipped to the guest's linear space; a range that lies
// wholly above it flushes nothing.
void wnFlushPages(uint64_t address, uint64_t pages);
// The same in a page context: EM_CURRENT_PAGE_CONTEXT (paging/tlb.h),
// EM_CONTEXT_ALL or a Windows 95/98 memory context.
constexpr uint32_t EM_CONTEXT_ALL = 2;
void wnFlushContextPages(uint32_t context, uint64_t address, uint64_t pages);
