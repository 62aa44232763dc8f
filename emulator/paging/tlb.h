// The host's mappings of guest linear pages while the guest pages: the
// kernel module fills them from the guest's page tables on demand, and the
// emulator drops the ones the guest's own TLB flushes would drop (INVLPG, a
// CR3 load, a task switch, the Windows 95/98 memory contexts' services).
#pragma once

#include <stdint.h>

constexpr uint32_t EM_CURRENT_PAGE_CONTEXT = 0;

// Unmaps pages x 4096 bytes from address (rounded down to its page) in the
// current page context; a failure is only logged.
void FlushMapping(uint32_t address, uint32_t pages);
// The same in another page context.
void FlushContextMapping(uint32_t context, uint32_t address, uint32_t pages);
// Drops every host mapping of guest linear pages; with guest paging off there
// are none and nothing is sent. A failure ends the emulator.
void FlushTLB();
// FlushTLB calls (with paging on or off).
extern uint32_t emTLBFlushes;
