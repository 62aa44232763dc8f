// The guest's own page tables read for the emulator's use: the entry behind
// a linear address, the host address of the physical memory behind a linear
// range, and copies between guest physical addresses. Guest physical P is
// reached through the memory image (guestPhysical); entries and frames
// outside guest physical memory count as not present.
#pragma once

#include <stdint.h>

// Whether the guest runs with PE and PG both set.
bool emGuestPaging();
// The host address of the guest's page-table entry for address, or null with
// paging off or the directory entry not present (logged).
uint32_t* VaddrToWinPTE(uint32_t address);
// The host address of the guest physical memory behind address .. address +
// length - 1, which must be present and physically contiguous page by page;
// null (logged) otherwise. With paging off, the host address of address.
uint8_t* emLinToWinPhys(uint32_t address, uint32_t length);
// Moves length bytes from guest physical source to destination; false (no
// byte moved) when either range leaves guest physical memory.
bool emPhysCopy(uint32_t destination, uint32_t source, uint32_t length);
