// Guest linear memory as the emulator reaches it: linear address L at host
// address L (the kernel module maps the guest's pages there), with the
// guest's own page tables checked first while paging and PE are both on.
// Page-table entries are guest physical words, reached through the memory
// image; an entry outside guest physical memory (emGuestMemorySize) reads as
// not present. With paging off, bytes beyond guest memory read all ones and
// take no write.
#pragma once

#include <stdint.h>

// The guest physical word at physical: false (nothing read) when it does not
// lie wholly inside guest physical memory.
bool emReadPhysicalWord(uint32_t physical, uint32_t* word);
// Whether physical .. physical + length - 1 lies inside guest physical memory.
bool emInPhysicalMemory(uint32_t physical, uint32_t length);

// Checks the page of linear address in the guest's page tables for a
// supervisor (cpl 0-2) or user (cpl 3) read or write, setting the accessed
// and dirty bits as the processor does; raises the guest's page fault.
void emValidatePage(uint32_t address, uint32_t cpl, bool write);

// Copies length bytes (at most 4095) between buffer and guest linear memory
// at address: every page the range touches is validated before any byte moves.
// A range reaching the memory image (0xB1000000) raises general protection 0.
void emLinearAccess(uint32_t address, uint32_t length, uint32_t cpl, bool write, void* buffer);

// Set while emLinearAccess copies guest bytes: a fault of the emulator's own
// code then is the guest's access failing, not the emulator's.
extern bool emGuestAccessArmed;
