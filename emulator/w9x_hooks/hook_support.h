// What the Windows 95/98 hooks share: their arguments read from the guest's
// stack under the catcher, the stack words they pop, and the flush of the
// VM's low memory. Their flushes are computed in 64 bits and clipped to the
// guest's linear space (services/page_flush.h).
#pragma once

#include <stdint.h>

constexpr uint32_t EM_W95_PAGE_TABLES = 0xAF800000;  // Windows' self-mapped page tables

// n double words at SS:ESP + offset. A fault logs the CATCH_FAULT line with
// label and leaves zeros.
void w9xStackWords(const char* label, uint32_t offset, uint32_t* words, int n);
// The double word at a linear address, 0 after a fault (logged with label).
uint32_t w9xLinearWord(const char* label, uint32_t address);
// ESP moves up by bytes (in SP alone on a 16-bit stack).
void w9xPopStack(uint32_t bytes);

// Page flush of pages at address; at 4 MB or above, when the address lies in
// the first 0x110000 bytes of its 4 MB region, also the same pages as the
// virtual machine's low memory sees them (at that offset).
void W95FlushPlusVM(uint64_t address, uint64_t pages);
