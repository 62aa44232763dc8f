// The guest turning paging on or off (CR0.PG): the module told, then the
// Windows-specific state rebuilt or dropped.
#pragma once

#include <stdint.h>

// WIN_PAGE with the directory of CR3; a failure ends the emulator.
void SetPaging(bool on);
// CR3 loaded (MOV to CR3, a task switch through a 32-bit TSS): while the
// guest pages, a directory other than the one before goes to the module
// (WIN_PAGE again, which the module takes as the new directory), so that its
// walks read the guest's new tables; the caller flushes the mappings.
void emLoadCR3(uint32_t value);
