// The dumps of both builds: the lines error reports are made of. Every read
// of guest memory here goes through the checked access under the probe, so
// an unreadable byte ends that dump with its CATCH_FAULT line and the report
// goes on.
#pragma once

#include <stdint.h>

#include "descriptors/guest_tables.h"
#include "descriptors/segment_cache.h"
#include "startup/entry_frame.h"

// "  EFLAGS=%08x VM RF 0 NT IOPL=%i OF DF IF TF SF ZF 0 AF 0 PF 1 CF", each
// name in capitals when its flag is set.
void emDumpEflags(uint32_t flags);
// The guest's registers with the current EIP (short form of the report).
void emDumpCpuState(uint32_t eip);
// The event frame's words: registers, selectors, trap number and error.
void emDumpFrame(const EmEntryFrame& frame);
// One descriptor line: "%04x " (the index), then by the descriptor's class
// the segment, system, gate or "Invalid" form.
void emDumpDescriptorLine(uint32_t index, const SegmentCache& cache);
// The descriptor line of a guest selector, read from its GDT or LDT.
void emDumpSelector(uint16_t selector);
// The guest's GDT, IDT or LDT: each valid entry as a row under its class's header.
void emDumpDescriptorTable(DescriptorTable table);
// count bytes from segment:offset as items of width 1, 2 or 4, 16 bytes a line.
void emDumpMemory(const SegmentCache& segment, uint32_t offset, uint32_t count, uint32_t width);
// "%04x!%04x " (SS and the offset), then count / width words of SS, "...."
// for those outside its limits.
void emDumpStack(uint32_t offset, uint32_t count, uint32_t width);
