// i386/486 CPU interpreter of the simulated host.
//
// One Cpu runs one guest context (a VM process's user space: virtual-8086
// code and rings 1-3, or a plain real-mode machine in tests). Ring 0 is never
// interpreted: whatever would enter ring 0 (an exception, INT n, an external
// interrupt, a call gate into ring 0) stops run() and is handed to the
// caller, which plays the ring-0 handler natively, then edits the State (or
// uses iret_from_ring0) and calls run() again.
//
// Events and the IDT: with idtr.limit 0 every exception and INT n stops
// run(). With an IDT in simulated memory the gate is read and checked as the
// processor does (#GP/#NP with vector*8+2, gate DPL for INT n); a gate whose
// code segment is at ring 1-3 is followed here (stack switch from the 32-bit
// TSS, frame, IF cleared for interrupt gates), one into ring 0 stops run().
// Real mode delivers through the vector table itself.
//
// Task switches (far JMP/CALL to a TSS or through a task gate, an event
// through a task gate of the IDT, IRET with NT) are done as the 386 does
// them: the outgoing state saved into the current TSS, busy bits, NT and the
// back link, CR3, LDT and segments loaded from the new TSS with their checks
// (faults after the switch belong to the new task), CR0.TS set. A new task
// whose CS selector has RPL 0 (and no EFLAGS.VM) is the host's: nothing
// changes, an event through a task gate stops run() as any event into ring 0
// does, a far JMP/CALL or IRET stops with Stop::Gate naming the selector.
//
// Debug: DR7 execution breakpoints (faults before the instruction, RF) and
// data breakpoints (R/W 01 writes, 11 reads and writes; LEN 1, 2 or 4
// bytes; a trap after the instruction with DR6 B0-B3; instruction fetches
// and descriptor/TSS accesses are not watched), TF single step (DR6.BS),
// the TSS T bit (DR6.BT), DR7.GD for MOV DRn in real mode (DR6.BD). DR0-3
// and DR7 are read at run() entry. #AC: a misaligned data access at CPL 3
// with CR0.AM and EFLAGS.AC set, error code 0.
//
// The x87 (State::x87) is a 387/486 coprocessor computed in software: the
// registers, control, status and tag words and the last instruction and
// operand pointers are all in State. CR0.EM or TS makes an ESC instruction
// #NM, CR0.MP with TS makes WAIT #NM. An unmasked exception sets ES (and B);
// the next waiting instruction then raises #MF (vector 16) when CR0.NE is
// set, and with NE clear stops run() with Stop::FpuError at that instruction
// (not executed), so that the caller can raise IRQ 13.
//
// Use from the host kernel:
//
//   cpu::Bus bus{};                     // physical frames + port callbacks
//   bus.frames = frame_table;           // frame_table[pfn] -> 4 KiB host page
//   bus.frame_count = n;
//   bus.io_in = my_in; bus.io_out = my_out; bus.ctx = me;
//   cpu::Cpu* c = cpu::create(bus);
//   cpu::State& s = cpu::state(c);      // fill registers, CR0/CR3, GDT/TSS...
//   cpu::load_segment_real(s, cpu::SegCS, 0x1234) or fill the caches directly
//   cpu::Event e = cpu::run(c, s.icount + 100000);
//   switch (e.stop) { ... }
//
// Rules for the caller:
// - State may be edited freely between run() calls. run() re-derives its
//   internal caches (flags, segment checks, mode) at entry. It flushes its
//   TLB by itself when CR0, CR3, CR4 or the CPL differ from the last run;
//   after editing page tables or the frame table in place call flush_tlb()
//   (like a kernel reloading CR3) or invlpg().
// - Segment caches are used as they stand (the processor's hidden parts);
//   the selector field is not re-read. Use the load_segment_* helpers or
//   fill base/limit/attr consistently (limit already expanded by G).
// - EFLAGS in State is complete outside run(). Bit 1 is always set.
// - Guest memory is reached only through Bus::frames: a physical address
//   whose frame is null or beyond frame_count reads as 0xFF and ignores
//   writes (unless Bus::mmio_read / mmio_write are given).
#pragma once

#include <cstdint>

namespace cpu {

enum RegIndex : uint8_t { EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI };
enum SegIndex : uint8_t { SegES, SegCS, SegSS, SegDS, SegFS, SegGS };

// EFLAGS bits.
constexpr uint32_t FlagCF = 1u << 0;
constexpr uint32_t FlagPF = 1u << 2;
constexpr uint32_t FlagAF = 1u << 4;
constexpr uint32_t FlagZF = 1u << 6;
constexpr uint32_t FlagSF = 1u << 7;
constexpr uint32_t FlagTF = 1u << 8;
constexpr uint32_t FlagIF = 1u << 9;
constexpr uint32_t FlagDF = 1u << 10;
constexpr uint32_t FlagOF = 1u << 11;
constexpr uint32_t FlagIOPL = 3u << 12;
constexpr uint32_t FlagNT = 1u << 14;
constexpr uint32_t FlagRF = 1u << 16;
constexpr uint32_t FlagVM = 1u << 17;
constexpr uint32_t FlagAC = 1u << 18;
constexpr uint32_t FlagID = 1u << 21;
constexpr uint32_t Cr0PE = 1u << 0;
constexpr uint32_t Cr0MP = 1u << 1;
constexpr uint32_t Cr0EM = 1u << 2;
constexpr uint32_t Cr0TS = 1u << 3;
constexpr uint32_t Cr0ET = 1u << 4;
constexpr uint32_t Cr0NE = 1u << 5;
constexpr uint32_t Cr0WP = 1u << 16;
constexpr uint32_t Cr0AM = 1u << 18;
constexpr uint32_t Cr0PG = 1u << 31;
constexpr uint32_t Cr4TSD = 1u << 2;

// A segment register with its descriptor cache. attr holds descriptor
// byte 5 (type, S, DPL, P) in bits 0-7 and the high nibble of byte 6
// (AVL, 0, D/B, G) in bits 8-11. limit is the byte limit after granularity.
struct Segment {
  uint16_t sel;
  uint16_t attr;
  uint32_t base;
  uint32_t limit;
};
constexpr uint16_t AttrAccessed = 0x01;
constexpr uint16_t AttrWritable = 0x02;
constexpr uint16_t AttrReadable = 0x02;
constexpr uint16_t AttrExpandDown = 0x04;
constexpr uint16_t AttrConforming = 0x04;
constexpr uint16_t AttrCode = 0x08;
constexpr uint16_t AttrS = 0x10;
constexpr uint16_t AttrDplShift = 5;
constexpr uint16_t AttrP = 0x80;
constexpr uint16_t AttrDB = 0x400;
constexpr uint16_t AttrG = 0x800;

struct TableReg {
  uint32_t base;
  uint32_t limit;  // 16 bits used
};

// One x87 data register: sign and 15-bit exponent in se (bit 15 the sign),
// the 64-bit significand with its explicit integer bit (bit 63).
struct Fp80 {
  uint64_t sig;
  uint16_t se;
};

// x87 status word bits (TOP is bits 11-13).
constexpr uint16_t FpIE = 1u << 0, FpDE = 1u << 1, FpZE = 1u << 2, FpOE = 1u << 3, FpUE = 1u << 4,
                   FpPE = 1u << 5, FpSF = 1u << 6, FpES = 1u << 7, FpC0 = 1u << 8, FpC1 = 1u << 9,
                   FpC2 = 1u << 10, FpC3 = 1u << 14, FpB = 1u << 15;
constexpr unsigned FpTopShift = 11;
// Tags, two bits per physical register.
enum : uint8_t { TagValid = 0, TagZero = 1, TagSpecial = 2, TagEmpty = 3 };

// The coprocessor's state, as FNINIT leaves it by default. st[] holds the
// physical registers R0-R7: ST(i) is st[(TOP + i) & 7]. The pointers are
// the offsets and selectors of the last non-control instruction and of its
// memory operand (in real and virtual-8086 mode the offsets are the linear
// addresses, as the real-address image stores them); opcode holds its
// 11 bits (low three bits of the first byte, then the ModRM byte).
struct X87 {
  Fp80 st[8] = {};
  uint16_t cw = 0x037F;  // masks 0-5, precision control 8-9, rounding control 10-11
  uint16_t sw = 0;       // with TOP
  uint16_t tw = 0xFFFF;  // all empty
  uint16_t opcode = 0;
  uint32_t ip = 0, dp = 0;
  uint16_t cs = 0, ds = 0;
};

struct State {
  uint32_t r[8];  // EAX ECX EDX EBX ESP EBP ESI EDI
  uint32_t eip;
  uint32_t eflags;
  Segment seg[6];  // ES CS SS DS FS GS
  Segment ldtr, tr;
  TableReg gdtr, idtr;
  uint32_t cr0, cr2, cr3, cr4;
  uint32_t dr[8];
  uint64_t icount;      // instructions retired (also the time stamp counter base)
  uint64_t tsc_offset;  // RDTSC returns icount + tsc_offset
  uint8_t cpl;          // current privilege level (3 in virtual-8086 mode)
  // Set by run() when an interrupt shadow (after MOV SS, POP SS, STI) is
  // active at the instruction boundary where it stopped.
  uint8_t shadow;
  X87 x87;
};

// The x87 status word as FNSTSW stores it, and FNCLEX: the exception flags,
// SF, ES and B cleared. A host kernel offers these to the code it runs on
// behalf of the process whose state this is.
uint16_t x87_status_word(const State& s);
void x87_clear_exceptions(State& s);

// Physical memory and ports, supplied by the owner of the Cpu.
struct Bus {
  uint8_t* const* frames;  // host page of each physical frame, or null
  uint32_t frame_count;
  void* ctx;
  uint32_t (*io_in)(void* ctx, uint16_t port, unsigned size);
  void (*io_out)(void* ctx, uint16_t port, unsigned size, uint32_t value);
  // Optional: physical addresses without a frame.
  uint32_t (*mmio_read)(void* ctx, uint32_t addr, unsigned size);
  void (*mmio_write)(void* ctx, uint32_t addr, unsigned size, uint32_t value);
};

enum class Stop : uint8_t {
  Exception,  // vector/error/cr2 below; would enter ring 0
  SoftInt,    // INT n, INT3, INTO or INT1 (F1) that would enter ring 0
  Interrupt,  // external interrupt request accepted at a boundary (IF=1)
  Halt,       // HLT in real mode; eip is past the HLT
  Budget,     // icount reached `until`
  Request,    // request_stop() was called, or run() was entered at CPL 0
  Shutdown,   // a fault while delivering a double fault (real mode)
  Gate,       // far CALL through a call gate into ring 0, or a far JMP/CALL
              // or IRET whose new task runs at ring 0: error = the selector
              // named (the gate, the TSS or the back link), eip at the
              // instruction, nothing changed (the host plays the transfer)
  FpuError,   // a waiting x87 instruction found an unmasked exception
              // pending with CR0.NE clear: eip at it, not executed (the
              // PC raises IRQ 13; the handler's FNCLEX ends the condition)
};

// Exception vectors.
enum : uint8_t {
  VecDE = 0, VecDB = 1, VecNMI = 2, VecBP = 3, VecOF = 4, VecBR = 5, VecUD = 6,
  VecNM = 7, VecDF = 8, VecTS = 10, VecNP = 11, VecSS = 12, VecGP = 13,
  VecPF = 14, VecMF = 16, VecAC = 17,
};

struct Event {
  Stop stop;
  uint8_t vector;
  bool has_error;
  uint32_t error;
  uint32_t cr2;  // for #PF (also stored in State::cr2)
  // For Exception: State is as the processor leaves it before delivery:
  // eip at the faulting instruction for faults, past it for traps (#DB of
  // single step, INT3, INTO); for SoftInt eip is past the instruction.
};

struct Cpu;

// The words an i386 pushes on the ring-0 stack when it delivers an event
// from rings 1-3 or virtual-8086 mode, from the lowest address up: the
// error code (when the event has one), EIP, CS, EFLAGS, ESP, SS and, from
// virtual-8086 mode, ES, DS, FS, GS. Returns the number of words (at most 10).
unsigned ring0_frame(const State& s, const Event& e, uint32_t out[10]);

// A fault found by the helpers below (vector 0xFF: none).
struct Fault {
  uint8_t vector;
  uint32_t error;
};

// Returns from ring 0 to rings 1-3 or virtual-8086 mode as IRET at CPL 0
// does, from the frame words EIP, CS, EFLAGS, ESP, SS (and ES, DS, FS, GS
// when EFLAGS.VM is set): CS and SS are loaded from their descriptors with
// every check; data segments the new level may not use become null. On a
// fault (a bad CS or SS) State is unchanged.
Fault iret_from_ring0(Cpu* cpu, const uint32_t frame[9]);
// Loads DS, ES, FS or GS as a ring-0 POP would before that IRET.
Fault load_data_segment(Cpu* cpu, SegIndex seg, uint16_t sel);

Cpu* create(const Bus& bus);
void destroy(Cpu* cpu);
State& state(Cpu* cpu);

// Runs until an event or until state.icount reaches `until`.
Event run(Cpu* cpu, uint64_t until);

// May be called from another thread: the running run() returns
// Stop::Interrupt at the next boundary where EFLAGS.IF is 1 and no shadow
// is active (set_irq), or Stop::Request at the next boundary (request_stop).
void set_irq(Cpu* cpu, bool pending);
void request_stop(Cpu* cpu);

void flush_tlb(Cpu* cpu);
void invlpg(Cpu* cpu, uint32_t linear);

// The A20 gate: when disabled, bit 20 of every physical address the CPU
// forms (page-table walks included) is 0, so addresses wrap at 1 MiB as on
// a PC with the gate closed. Enabled (no wrap) from create() on. May be
// called between run() calls or from a port callback during run(); the
// change applies from the next instruction. read_physical/write_physical
// are the bus's own view and are not gated.
void set_a20(Cpu* cpu, bool enabled);
bool a20(const Cpu* cpu);

// Segment loads as real mode and virtual-8086 mode do them.
void load_segment_real(State& s, SegIndex i, uint16_t sel);
void load_segment_v86(State& s, SegIndex i, uint16_t sel);

// Guest memory through the MMU (supervisor or user access). Results:
// true when done; false when a page was not reachable (no fault raised).
bool read_linear(Cpu* cpu, uint32_t linear, void* out, uint32_t size, bool user);
bool write_linear(Cpu* cpu, uint32_t linear, const void* in, uint32_t size, bool user);
bool read_physical(Cpu* cpu, uint32_t addr, void* out, uint32_t size);
bool write_physical(Cpu* cpu, uint32_t addr, const void* in, uint32_t size);

}  // namespace cpu
