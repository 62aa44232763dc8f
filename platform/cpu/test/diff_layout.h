// The machine that the differential runs against the Unicorn engine share:
// the memory layout (linear addresses), the descriptor tables and page
// tables of the protected-mode runs, and the selectors an instruction stream
// may load at each privilege level.
//
// Linear layout, the same in every mode:
//   0x00000-0x07FFF  operands and stack, refilled per sequence (user, writable)
//   0x08010-0x0FFFF  code, one slot per sequence
//   0x10000          GDT          0x11000  LDT
//   0x12000          the ring-0 stub that enters the stream (IRET) and its stack,
//                    run by Unicorn only
//   0x13000          a supervisor page of data: reached at CPL 3 it faults
// With paging every page is present, the user pages at CPL 3 and the
// system pages at CPL 1 only; each page lies on the frame of its own address
// (Unicorn walks the page tables, for faults and the accessed and dirty bits,
// but then reaches the linear address itself). The page directory and table
// lie beyond.
#pragma once

#include <cstdint>
#include <vector>

namespace diff {

constexpr uint32_t MemSize = 0x18000;  // physical
constexpr uint32_t LowSize = 0x8000;
constexpr uint32_t DataAt = 0x4000;  // 1 KiB of operands
constexpr uint32_t DataSize = 0x400;
constexpr uint32_t StackTop = 0x7000;
constexpr uint32_t StackStart = StackTop - 0x100;
// Code slots lie inside one page each, never at its start: Unicorn marks
// accessed the page of the byte before an address it stops at.
constexpr uint32_t CodeBase = 0x8010;
constexpr uint32_t CodeSlot = 0x800;
constexpr uint32_t CodeSize = CodeSlot - 0x10;
constexpr unsigned CodeSlots = (0x10000 - CodeBase) / CodeSlot;  // 16-bit code stays below 64 KiB
constexpr uint32_t GdtAt = 0x10000, GdtLimit = 0xFF;
constexpr uint32_t LdtAt = 0x11000, LdtLimit = 0x7F;
constexpr uint32_t StubAt = 0x12000, StubStack = 0x12800;
constexpr uint32_t ProbeAt = 0x13000, ProbeSize = 0x100;  // the part used
constexpr unsigned LinearPages = 0x14;
constexpr uint32_t PageDirAt = 0x14000, PageTableAt = 0x15000;
// Segment bases stay at most this far above 0, so that operands at
// DataAt.. and the stack stay inside the compared windows. Data segments
// reach 4 GiB: Unicorn does not check the limits of data segments.
constexpr uint32_t MaxDataBase = 0x300;

// Windows compared after every instruction.
struct Window {
  uint32_t at, size;
};
extern const Window data_windows[];
extern const unsigned data_window_count;
extern const Window table_windows[];  // GDT and LDT (accessed bits), the supervisor page
extern const unsigned table_window_count;
extern const Window paging_windows[];  // page directory and table (accessed and dirty bits)
extern const unsigned paging_window_count;

// Writes the GDT, the LDT, the stub and (with paging) the page tables.
void write_tables(uint8_t* mem, bool paging);

// Call gates whose target a sequence sets (GDT, DPL 3, 32-bit and 16-bit).
constexpr unsigned GateSlots = 2;
uint16_t gate_selector(unsigned slot, bool code32);
void write_gate(uint8_t* mem, unsigned slot, bool code32, uint16_t target_sel, uint32_t offset);

// A code segment a far transfer may go to.
struct CodeTarget {
  uint16_t sel;
  uint32_t base;
};

// The selectors a stream at one privilege level may load: each set valid
// for its registers, and loads that fault (read faults, compared).
struct Selectors {
  std::vector<uint16_t> data;          // DS, ES, FS: writable data
  std::vector<uint16_t> stack;         // SS: writable data of the CPL
  std::vector<uint16_t> read_only;     // GS also: read-only data, readable code
  std::vector<uint16_t> data_faults;   // DS, ES, FS, GS: #GP or #NP
  std::vector<uint16_t> stack_faults;  // SS: #GP or #SS
  std::vector<CodeTarget> code[2];     // far transfer targets, 16- and 32-bit
  std::vector<CodeTarget> gate_code[2];  // the same for call gates
  std::vector<uint16_t> code_faults;   // far transfers that fault
  uint16_t ring0_code, ring0_data;     // the stub's
};
const Selectors& selectors(unsigned cpl);

// The code and stack selectors a stream starts with.
uint16_t stream_code(unsigned cpl, bool code32);
uint16_t stream_stack(unsigned cpl);

}  // namespace diff
