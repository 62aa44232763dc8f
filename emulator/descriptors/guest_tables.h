// The guest's own descriptor tables in guest memory: the GDT and IDT through
// the virtual GDTR and IDTR, the LDT through the LDTR's cache. Every read and
// write goes through the checked access: the entry lies within the table's
// limit and below the memory image, and the guest's pages are checked as a
// supervisor access.
#pragma once

#include <stdint.h>

#include "segment_cache.h"

enum DescriptorTable : uint8_t { EM_TABLE_GDT = 1, EM_TABLE_IDT = 2, EM_TABLE_LDT = 4 };

// The table's linear base and limit; false for an LDT not loaded.
bool emTableBounds(DescriptorTable table, uint32_t* base, uint32_t* limit);

// Reads 8 descriptor bytes of entry index: false beyond the table's limit or
// the guest's memory. Raises the guest's exception for an unreadable page
// (callers that must not fault read under the probe).
bool emReadTableEntry(DescriptorTable table, uint32_t index, uint8_t raw[8]);

// The faulting readers: the entry of index unpacked into cache (its selector
// is index x 8, TI set for the LDT), raising (vector, error) when it lies
// beyond the table or does not unpack.
void emReadDescriptor(DescriptorTable table, uint32_t index, uint32_t vector, uint32_t error, SegmentCache* cache);
// By selector: TI chooses the LDT or the GDT; the error is the selector
// without its RPL. The cache keeps the selector as given.
void emReadSelector(uint16_t selector, uint32_t vector, SegmentCache* cache);
// The same without a fault: 0, or -1 when the entry cannot be read or unpacked.
int emTryReadSelector(uint16_t selector, SegmentCache* cache);

// The accessed bit (0x100 of the second doubleword) and the busy bit (0x200)
// of the selector's descriptor, written back into guest memory.
void emSetAccessedBit(uint16_t selector);
void emSetBusyBit(uint16_t selector, bool busy);
