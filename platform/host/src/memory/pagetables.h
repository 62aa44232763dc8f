// i386 page tables of a virtual-machine process, filled on demand from its
// address space. Each present entry of these tables holds one frame reference.
#pragma once

#include <cstdint>

#include "aspace.h"

namespace hk {

// Protection bit of mmap_k: the page is reachable from ring 3 (U/S set).
constexpr int kProtUser = 0x8;

enum : uint32_t { kPtePresent = 1, kPteWrite = 2, kPteUser = 4 };

struct PageTables {
  uint32_t* dir = nullptr;          // page directory, a page of physical memory
  uint32_t* tables[1024] = {};      // the page tables these own, by directory index
};

// The directory, made when missing; null when out of memory.
uint32_t* pages_dir(PageTables& pt);
// Resolves a fault at address from the mappings: true when an entry now
// allows the access (write: a write; user: from ring 3).
bool pages_fault(PageTables& pt, const AddressSpace& as, uint32_t address, bool write, bool user);
// The entry for address, or 0.
uint32_t pages_entry(const PageTables& pt, uint32_t address);
// Clears the entries of [start, start+length), giving their references back.
void pages_drop(PageTables& pt, uint32_t start, uint32_t length);
// Drops everything, the tables and the directory too.
void pages_clear(PageTables& pt);

}  // namespace hk
