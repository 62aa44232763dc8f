// Dropping the emulator's and the kernel's cached mappings of guest linear
// pages when the guest's page tables change.
#pragma once

#include <stdint.h>

// Unmaps pages x 4096 bytes from address rounded down to a page, in the
// current page context.
void FlushMapping(uint32_t address, uint32_t pages);
