// Protected mode at CPL 1-3: segment loads, paging error codes, the I/O
// bitmap, privileged instructions, INT n gates, returns to an outer level,
// task switches, single step.
#include "cpu/cpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace {

// 4 MiB is 1024 pages of 4 KiB, exactly what one page table can map, so a single directory entry
// is enough to identity-map all of RAM.
constexpr uint32_t RamSize = 0x400000;
// These are physical addresses. They also serve as the linear bases in GDTR, IDTR, LDTR and TR,
// which works because paging maps this range one to one. The GDT has 0x800 bytes before the LDT
// begins, so new descriptors must stay below that.
constexpr uint32_t GdtAt = 0x1000, LdtAt = 0x1800, IdtAt = 0x2000, TssAt = 0x3000;
constexpr uint32_t PdAt = 0x10000, PtAt = 0x11000;
constexpr uint32_t CodeAt = 0x100000, StackTop = 0x180000;
// Pages at 0x200000: user RW, user read-only, supervisor, not present.
constexpr uint32_t PageUserRw = 0x200000, PageUserRo = 0x201000, PageSuper = 0x202000,
                   PageAbsent = 0x203000, PageAbsent2 = 0x205000;

// A selector is the table offset plus bit 2 for the LDT plus the RPL in bits 0-1: Code3 is 0x18 |
// 3 and LdtData3 is 8 | 4 | 3. Error codes carry the selector without its RPL, which is why the
// rows expect values such as Absent3 & ~3u.
enum Sel : uint16_t {
  Code0 = 0x08, Data0 = 0x10, Code3 = 0x1B, Data3 = 0x23, Code1 = 0x29, Data1 = 0x31,
  Absent3 = 0x3B, ReadOnly3 = 0x43, Down3 = 0x4B, ExecOnly3 = 0x53, Tss = 0x58, Ldt = 0x60,
  LdtData3 = 0x0F,
};

// Packs a segment descriptor, whose base and limit are scattered over the eight bytes. For
// example, descriptor(0, 0xFFFFF, 0xF2, 0xC) gives 0x00CFF2000000FFFF: limit bits 0-15 at the
// bottom, access byte F2 at bit 40, limit bits 16-19 at bit 48 and the flags nibble C at bit 52.
// The limit is the raw 20-bit field, so with the granularity flag it counts pages.
uint64_t descriptor(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
  uint64_t d = (limit & 0xFFFF) | (uint64_t(base & 0xFFFFFF) << 16) | (uint64_t(access) << 40) |
               (uint64_t((limit >> 16) & 0xF) << 48) | (uint64_t(flags & 0xF) << 52) |
               (uint64_t(base >> 24) << 56);
  return d;
}

constexpr uint32_t GateTarget = 0x120000, Ring1Stack = 0x190000;
// All four carry RPL 3 over the GDT offsets 0x68, 0x70, 0x78 and 0x80, so a gate's own DPL decides
// whether ring 3 may call through it.
enum GateSel : uint16_t { GateToRing1 = 0x6B, GateDpl0 = 0x73, GateToRing0 = 0x7B, GateSameLevel = 0x83 };

// Packs a 386 call gate. 0x8C is a present gate of that type and dpl fills bits 5-6, so DPL 3
// gives the access byte 0xEC. The parameter count is in dwords for this gate type, so params = 2
// copies eight bytes to the inner stack.
uint64_t call_gate(uint16_t sel, uint32_t off, unsigned dpl, unsigned params) {
  return (off & 0xFFFF) | (uint64_t(sel) << 16) | (uint64_t(params) << 32) |
         (uint64_t(0x8C | (dpl << 5)) << 40) | (uint64_t(off >> 16) << 48);
}

// Tasks: a second 32-bit TSS (B) and descriptors that name it or fail.
constexpr uint32_t TssBAt = 0x3400, TssCAt = 0x3600, Tss16At = 0x3A00, TssRing0At = 0x3C00;
// Task16Ip has to fit the 16-bit IP field of a 16-bit TSS, so that task starts below 64 KiB while
// the 32-bit tasks start at TaskEip.
constexpr uint32_t TaskEip = 0x130000, TaskEsp = 0x160000, Task16Ip = 0x4000;
// A second directory and table for the test that gives the new task its own CR3. The Machine
// constructor leaves them zero, so the test has to fill them itself.
constexpr uint32_t Pd2At = 0x12000, Pt2At = 0x13000;
// These selectors have RPL 0, so at ring 3 the CPL is what counts against the descriptor's DPL. It
// also lets the rows compare error codes with the plain names, with no RPL to mask off.
enum TaskSel : uint16_t {
  TssB = 0x88, TssBusy = 0x90, TssDpl0 = 0x98, TssAbsent = 0xA0, TssSmall = 0xA8,
  TaskGateB = 0xB0, Tss16 = 0xB8, TssRing0 = 0xC0, TaskGateDpl0 = 0xC8,
};

// A task gate holds just a TSS selector and an access byte, since the entry point comes from the
// TSS. With dpl 3 the access byte 0x85 becomes 0xE5.
uint64_t task_gate(uint16_t tss, unsigned dpl) {
  return (uint64_t(tss) << 16) | (uint64_t(0x85 | (dpl << 5)) << 40);
}

// One emulated PC for one test: RAM with its tables, the CPU, and a record of port reads. The
// constructor writes what stays the same, enter() then resets the registers and loads a program,
// and step() runs it. Tests change descriptors, page tables and code by writing straight into ram,
// which the CPU uses through the frame pointers.
struct Machine {
  std::vector<uint8_t> ram;
  // Holds one pointer into ram per 4 KiB page and is handed to the bus as a raw array. Neither
  // vector may be resized after construction, or the CPU would be left with dangling pointers.
  std::vector<uint8_t*> frames;
  cpu::Cpu* c;
  // Ports read through the bus, in order. An IN refused by the I/O bitmap must not add an entry,
  // so the size tells whether an access got through.
  std::vector<uint16_t> ports;

  // A static function, because the bus takes a plain function pointer. The Machine comes back
  // through ctx, which the constructor sets to this.
  static uint32_t io_in(void* ctx, uint16_t port, unsigned) {
    static_cast<Machine*>(ctx)->ports.push_back(port);
    return 0;
  }

  // ram starts zeroed, so what is not written here is a null descriptor, an absent page or an
  // empty IDT entry. Only memory is prepared here. The registers that point at these tables are
  // set in enter().
  Machine() : ram(RamSize) {
    for (uint32_t a = 0; a < RamSize; a += 4096) frames.push_back(ram.data() + a);
    cpu::Bus bus{};
    bus.frames = frames.data();
    bus.frame_count = uint32_t(frames.size());
    bus.ctx = this;
    bus.io_in = io_in;
    c = cpu::create(bus);
    // The access byte holds present (0x80), the DPL in bits 5-6, and the type: 0x9A, 0xBA and 0xFA
    // are readable code for rings 0, 1 and 3, and 0x92, 0xB2 and 0xF2 are writable data. The limit
    // 0xFFFFF with flags 0xC counts pages, so these segments span 4 GiB. The accessed bit is clear
    // in each, so a test can see a load set it.
    put64(GdtAt + 0x08, descriptor(0, 0xFFFFF, 0x9A, 0xC));
    put64(GdtAt + 0x10, descriptor(0, 0xFFFFF, 0x92, 0xC));
    put64(GdtAt + 0x18, descriptor(0, 0xFFFFF, 0xFA, 0xC));
    put64(GdtAt + 0x20, descriptor(0, 0xFFFFF, 0xF2, 0xC));
    put64(GdtAt + 0x28, descriptor(0, 0xFFFFF, 0xBA, 0xC));
    put64(GdtAt + 0x30, descriptor(0, 0xFFFFF, 0xB2, 0xC));
    put64(GdtAt + 0x38, descriptor(0, 0xFFFFF, 0x72, 0xC));   // not present
    put64(GdtAt + 0x40, descriptor(0, 0xFFFFF, 0xF0, 0xC));   // read-only data
    // An expand-down segment allows offsets above its limit. With limit 0xFFF and 16-bit size,
    // 0x1000 to 0xFFFF are valid, so the rows that read offset 0x800 fault and those that read
    // 0x2000 succeed.
    put64(GdtAt + 0x48, descriptor(0, 0x0FFF, 0xF6, 0x0));    // expand-down, 16-bit
    put64(GdtAt + 0x50, descriptor(0, 0xFFFFF, 0xF8, 0xC));   // execute-only code
    // The limit 0x78 takes in the 0x68 fixed bytes, the 16 bytes of I/O map and one closing byte.
    // The type is busy (0x8B) because this is the running task, and a switch away by JMP has to
    // turn it into 0x89.
    put64(GdtAt + 0x58, descriptor(TssAt, 0x68 + 16, 0x8B, 0x0));
    // The limit 0x0F leaves room for two LDT entries. Entry 0 stays zero and entry 1 is the
    // segment below.
    put64(GdtAt + 0x60, descriptor(LdtAt, 0x0F, 0x82, 0x0));
    // The base 0x5000 differs from the flat segments, so a row that loads LdtData3 can tell from
    // the cached base that the descriptor came from the LDT and not from the GDT.
    put64(LdtAt + 0x08, descriptor(0x5000, 0xFFF, 0xF2, 0x0));
    // Call gates (386): to ring 1 with two parameters, one of DPL 0, one into
    // ring 0, one to ring 3 itself.
    put64(GdtAt + 0x68, call_gate(Code1, GateTarget, 3, 2));
    put64(GdtAt + 0x70, call_gate(Code1, GateTarget, 0, 0));
    // The target is ring 0 code, which this CPU does not enter by itself: run() stops with
    // Stop::Gate and leaves the call to the host.
    put64(GdtAt + 0x78, call_gate(Code0, GateTarget, 3, 0));
    put64(GdtAt + 0x80, call_gate(Code3, GateTarget, 3, 0));
    // Ring-1 stack of the TSS.
    put32(TssAt + 0x0C, Ring1Stack);
    // ESP1 and SS1 at offsets 0x0C and 0x10 are the stack a gate into ring 1 switches to. SS1
    // needs RPL 1 and a DPL 1 descriptor, or entering ring 1 would fault.
    put32(TssAt + 0x10, Data1);
    // TSS: I/O map of 16 bytes (ports 0-0x7F), only port 0x60 allowed.
    put32(TssAt + 0x64, 0x68u << 16);
    // Seventeen bytes, one more than the map. The processor reads two map bytes for each check, so
    // the last port needs a byte of ones behind it within the limit. Port 0xF0 would need byte 30
    // of the map, which is past the limit, and so it faults.
    std::memset(&ram[TssAt + 0x68], 0xFF, 17);
    // Port 0x60 is bit 0 of map byte 12, and a clear bit allows the port. Port 0x61 is bit 1 of
    // the same byte and stays set, so the two neighbouring ports show that single bits are tested.
    ram[TssAt + 0x68 + 0x60 / 8] &= uint8_t(~1u);
    // Identity paging of the first 4 MiB, user and writable, except the test pages.
    put32(PdAt, PtAt | 7);
    // The low bits 7 mean present, writable and user. The directory entry grants the same, so the
    // rights of each page are decided by its table entry alone.
    for (uint32_t i = 0; i < 1024; ++i) put32(PtAt + i * 4, (i << 12) | 7);
    // 5 leaves out the writable bit, and 3 on the next line leaves out the user bit. A zero entry
    // is not present. These overwrite entries made by the loop above, so they have to follow it.
    put32(PtAt + (PageUserRo >> 12) * 4, PageUserRo | 5);
    put32(PtAt + (PageSuper >> 12) * 4, PageSuper | 3);
    put32(PtAt + (PageAbsent >> 12) * 4, 0);
    put32(PtAt + (PageAbsent2 >> 12) * 4, 0);
  }
  ~Machine() { cpu::destroy(c); }
  // A copy would leave the bus context and the frame pointers aimed at the first object's memory,
  // and both destructors would destroy the same CPU.
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Writes the emulated RAM by physical address and does not tell the CPU. memcpy also permits
  // unaligned addresses, which some 16-bit fields and code patches need.
  void put32(uint32_t a, uint32_t v) { std::memcpy(&ram[a], &v, 4); }
  void put64(uint32_t a, uint64_t v) { std::memcpy(&ram[a], &v, 8); }
  uint32_t get32(uint32_t a) const {
    uint32_t v;
    std::memcpy(&v, &ram[a], 4);
    return v;
  }
  // A 386 interrupt gate to sel:off.
  void gate(unsigned vector, unsigned dpl, bool present, uint16_t sel = Code0, uint32_t off = 0) {
    // 0x8E is a present 386 interrupt gate, and DPL 3 makes it 0xEE. The DPL is checked only for
    // INT n, so gates for processor faults work with DPL 0 even from ring 3. The default target is
    // ring 0, which makes run() stop for the host.
    uint64_t g = (off & 0xFFFF) | (uint64_t(sel) << 16) | (uint64_t(0x8E | (dpl << 5)) << 40) |
                 (uint64_t(off >> 16) << 48);
    // Clears the present bit, bit 47 of the gate, and leaves the rest valid, so the not-present
    // check is the one that fails.
    if (!present) g &= ~(uint64_t(0x80) << 40);
    put64(IdtAt + vector * 8, g);
    // Opening the IDT here means gate() has to come after enter(), which closes it again. 0x3FF
    // covers 128 gates of eight bytes, so vector 0xFF stays out of range for the row that needs a
    // vector beyond the limit.
    cpu::state(c).idtr = cpu::TableReg{IdtAt, 0x3FF};  // vectors 0-7Fh
  }
  // #GP and #NP handled at ring 0 (the host).
  void ring0_faults() {
    // Tests that open the IDT to try one INT gate also need valid entries for the fault that gate
    // raises. Pointing them at ring 0 makes run() report the #GP or #NP to the test rather than
    // deliver it to a handler inside the machine.
    gate(cpu::VecGP, 0, true);
    gate(cpu::VecNP, 0, true);
  }

  // Flat protected mode with paging at CPL cpl (1 or 3).
  cpu::State& enter(const std::vector<uint8_t>& code, unsigned cpl, bool paging = true) {
    // Returns the CPU's live state, the same object on each call, so a reference kept by a test
    // stays good after another enter(). Registers, debug registers and table limits are all reset
    // here, so a test's own changes must come after this call. Memory is kept, including any IDT
    // gates and page-table edits.
    cpu::State& s = cpu::state(c);
    s = cpu::State{};
    s.cr0 = cpu::Cr0PE | cpu::Cr0ET | (paging ? cpu::Cr0PG : 0);
    s.cr3 = PdAt;
    s.cpl = uint8_t(cpl);
    s.eflags = 2;
    // The limit 0x87 ends with the last call gate at 0x80. The task descriptors from 0x88 on are
    // out of reach until tasks() raises it.
    s.gdtr = cpu::TableReg{GdtAt, 0x87};
    s.idtr = cpu::TableReg{IdtAt, 0};  // no IDT until a test installs a gate
    s.ldtr = cpu::Segment{Ldt, 0x82, LdtAt, 0x0F};
    s.tr = cpu::Segment{Tss, 0x8B, TssAt, 0x68 + 16};
    // Any cpl other than 3 gets the ring 1 selectors. The tests that pass cpl 0 turn protected
    // mode off right afterwards and use only the flat bases and limits cached below.
    const uint16_t code_sel = cpl == 3 ? Code3 : Code1, data_sel = cpl == 3 ? Data3 : Data1;
    const uint16_t dpl = uint16_t(cpl << 5);
    for (int i = 0; i < 6; ++i) {
      bool is_code = i == cpu::SegCS;
      // The caches are filled by hand and not through descriptor loads, so the GDT entries stay
      // untouched with their accessed bits clear. For ring 3 the attributes come to 0xFB for code
      // and 0xF3 for data, plus the 32-bit and page-granular flags.
      s.seg[i] = cpu::Segment{is_code ? code_sel : data_sel,
                              uint16_t((is_code ? 0x9B : 0x93) | dpl | cpu::AttrDB | cpu::AttrG), 0,
                              0xFFFFFFFFu};
    }
    s.eip = CodeAt;
    s.r[cpu::ESP] = StackTop;
    std::memcpy(&ram[CodeAt], code.data(), code.size());
    // Page tables and CR3 may have changed behind the CPU's back since the last program, so
    // translations cached for it must not carry over.
    cpu::flush_tlb(c);
    ports.clear();
    return s;
  }
  // run() takes an absolute instruction count, so n is added to the current one. A return with
  // Stop::Budget means all n instructions were used up without a stop. Any other stop can come
  // earlier, so a large n works as an upper bound.
  cpu::Event step(unsigned n = 1) { return cpu::run(c, cpu::state(c).icount + n); }

  void put16(uint32_t a, uint16_t v) { std::memcpy(&ram[a], &v, 2); }
  // A 32-bit TSS image: flat ring-3 task at TaskEip with the process LDT.
  void task_image(uint32_t at, uint16_t cs, uint16_t ss) {
    // Zeroing gives an empty back link, a clear T bit and null FS and GS. The tests can then tell
    // a field the switch wrote from one that was already there.
    std::memset(&ram[at], 0, 0x68);
    put32(at + 0x1C, PdAt);
    put32(at + 0x20, TaskEip);
    put32(at + 0x24, 0x202);
    // Registers get 0xA0 to 0xA7 in the order EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI, so a value
    // names its slot: EBX is 0xA3 and EDI is 0xA7. Slot 4 at offset 0x38 is ESP, which the next
    // line replaces with a usable stack, so that line must stay after the loop.
    for (uint32_t i = 0; i < 8; ++i) put32(at + 0x28 + 4 * i, 0xA0 + i);
    put32(at + 0x38, TaskEsp);
    // In TSS order: ES, CS, SS, DS, FS, GS. Each takes a four-byte slot with the selector in the
    // low half, so CS is at 0x4C, SS at 0x50 and DS at 0x54, the offsets the failing rows patch.
    const uint16_t segs[6] = {Data3, cs, ss, Data3, 0, 0};
    for (uint32_t i = 0; i < 6; ++i) put16(at + 0x48 + 4 * i, segs[i]);
    put16(at + 0x60, Ldt);
  }
  // Must run after enter(), because enter() puts the GDT limit back to 0x87 and these selectors
  // start at 0x88. It rewrites descriptors and task images from scratch, so a test's patches to
  // them must come after this call.
  void tasks() {
    // 0xE9 is an available 32-bit TSS of DPL 3. The descriptors that follow each spoil one
    // property: 0xEB is busy, 0x89 has DPL 0, 0x69 is not present, and limit 0x50 is below the
    // required 0x67. Each row that jumps to one of them should therefore meet exactly one failed
    // check.
    put64(GdtAt + TssB, descriptor(TssBAt, 0x67, 0xE9, 0));
    put64(GdtAt + TssBusy, descriptor(TssCAt, 0x67, 0xEB, 0));
    put64(GdtAt + TssDpl0, descriptor(TssCAt, 0x67, 0x89, 0));
    put64(GdtAt + TssAbsent, descriptor(TssCAt, 0x67, 0x69, 0));
    put64(GdtAt + TssSmall, descriptor(TssCAt, 0x50, 0xE9, 0));
    put64(GdtAt + TaskGateB, task_gate(TssB, 3));
    // 0xE1 is an available 16-bit TSS, and 0x2B is the smallest limit allowed for one, 44 bytes.
    put64(GdtAt + Tss16, descriptor(Tss16At, 0x2B, 0xE1, 0));
    put64(GdtAt + TssRing0, descriptor(TssRing0At, 0x67, 0xE9, 0));
    put64(GdtAt + TaskGateDpl0, task_gate(TssB, 0));
    put64(GdtAt + Tss, descriptor(TssAt, 0x68 + 16, 0x8B, 0x0));  // the current task: busy
    // A task switch saves registers, flags and selectors but not CR3 or the LDT selector. Without
    // these two lines, a return to this task would load zero for both.
    put32(TssAt + 0x1C, PdAt);  // its static fields, read when it is resumed
    put16(TssAt + 0x60, Ldt);
    // 0xCF is the last byte of the descriptor at 0xC8, the highest selector in use.
    cpu::state(c).gdtr.limit = 0xCF;
    task_image(TssBAt, Code3, Data3);
    task_image(TssCAt, Code3, Data3);
    task_image(TssRing0At, Code0, Data0);
    // 16-bit TSS: IP, FLAGS, AX..DI, ES CS SS DS, LDT.
    std::memset(&ram[Tss16At], 0, 0x2C);
    put16(Tss16At + 0x0E, uint16_t(Task16Ip));
    put16(Tss16At + 0x10, 0x0002);
    // The register slots are two bytes wide and start at 0x12, so AX is 0x10 and DI is 0x17. A
    // 16-bit TSS has no FS or GS, so the list of selectors below ends at DS. The LDT field at 0x2A
    // stays zero.
    for (uint32_t i = 0; i < 8; ++i) put16(Tss16At + 0x12 + 2 * i, uint16_t(0x10 + i));
    const uint16_t segs16[4] = {Data3, Code3, Data3, Data3};
    for (uint32_t i = 0; i < 4; ++i) put16(Tss16At + 0x22 + 2 * i, segs16[i]);
    // A NOP at each entry point lets the new task run harmlessly. Tests that need another first
    // instruction overwrite it after tasks().
    ram[TaskEip] = 0x90;
    ram[Task16Ip] = 0x90;
  }
  // The access byte of a GDT entry.
  uint8_t access(uint16_t sel) const { return ram[GdtAt + (sel & ~7u) + 5]; }
  // A task gate for vector in the IDT.
  void task_gate_at(unsigned vector, uint16_t tss, unsigned dpl) {
    // Like gate(), this opens the IDT up to vector 0x7F, so it also has to follow enter().
    put64(IdtAt + vector * 8, task_gate(tss, dpl));
    cpu::state(c).idtr = cpu::TableReg{IdtAt, 0x3FF};
  }
};

// One table-driven case. The code runs from CodeAt at the given cpl after setup has adjusted
// registers and memory, then the event is compared with stop, vector and error, and check looks at
// the resulting state. The fields are filled by position, so a new one belongs at the end with a
// default.
struct Row {
  const char* what;
  std::vector<uint8_t> code;
  unsigned cpl;
  std::function<void(Machine&, cpu::State&)> setup;
  cpu::Stop stop;  // Budget: it ran
  uint8_t vector;
  // Compared only if the event carries an error code. For faults without one, such as #UD and #DB,
  // the 0 in the row only fills the position.
  uint32_t error;
  std::function<void(Machine&, cpu::State&)> check;
  // Last and defaulted, so rows that run one instruction can leave it out. Rows that load a
  // segment first and then use it need 2.
  unsigned steps = 1;  // instructions run
};
// GoogleTest finds this overload by argument lookup and prints the row's name in its messages.
// Without it the parameter would be shown as raw bytes.
void PrintTo(const Row& r, std::ostream* os) { *os << r.what; }

void nothing(Machine&, cpu::State&) {}
// Captures v by value, because the returned function is stored in a table and runs long after this
// call has ended.
auto eax(uint32_t v) {
  return [v](Machine&, cpu::State& s) { s.r[cpu::EAX] = v; };
}

// The failing rows are built so that one rule is broken at a time, mostly through the selector or
// address put into EAX. With no IDT open, faults come back from run() directly. Page fault error
// codes are sums: 1 for a present page, 2 for a write, 4 for user mode, so a ring 3 write to a
// read-only page is 7 and a ring 1 read of an absent page is 0.
const Row rows[] = {
    // Segment loads (mov ds,ax / mov ss,ax / mov fs,ax) at CPL 3.
    {"data segment of DPL 3", {0x8E, 0xD8}, 3, eax(Data3), cpu::Stop::Budget, 0, 0,
     [](Machine& m, cpu::State& s) {
       EXPECT_EQ(s.seg[cpu::SegDS].sel, Data3);
       EXPECT_EQ(s.seg[cpu::SegDS].limit, 0xFFFFFFFFu);
       EXPECT_TRUE(m.ram[GdtAt + 0x20 + 5] & 1) << "accessed bit set";
     }},
    {"data segment of DPL 0", {0x8E, 0xD8}, 3, eax(Data0 | 3), cpu::Stop::Exception, cpu::VecGP, Data0, nothing},
    {"not present", {0x8E, 0xD8}, 3, eax(Absent3), cpu::Stop::Exception, cpu::VecNP, Absent3 & ~3u, nothing},
    {"beyond the GDT limit", {0x8E, 0xD8}, 3, eax(0x1003), cpu::Stop::Exception, cpu::VecGP, 0x1000, nothing},
    {"execute-only code into DS", {0x8E, 0xD8}, 3, eax(ExecOnly3), cpu::Stop::Exception, cpu::VecGP, ExecOnly3 & ~3u, nothing},
    {"LDT data segment", {0x8E, 0xE0}, 3, eax(LdtData3), cpu::Stop::Budget, 0, 0,
     [](Machine&, cpu::State& s) { EXPECT_EQ(s.seg[cpu::SegFS].base, 0x5000u); }},
    {"read-only data into SS", {0x8E, 0xD0}, 3, eax(ReadOnly3), cpu::Stop::Exception, cpu::VecGP, ReadOnly3 & ~3u, nothing},
    {"SS with RPL != CPL", {0x8E, 0xD0}, 3, eax(Data3 & ~3u), cpu::Stop::Exception, cpu::VecGP, Data3 & ~3u, nothing},
    {"null SS", {0x8E, 0xD0}, 3, eax(0), cpu::Stop::Exception, cpu::VecGP, 0, nothing},
    {"null DS loads, use faults", {0x8E, 0xD8, 0x8B, 0x00}, 3, eax(0), cpu::Stop::Exception, cpu::VecGP, 0,
     [](Machine&, cpu::State& s) { EXPECT_EQ(s.eip, CodeAt + 2); }, 2},
    {"write to read-only data", {0x8E, 0xD8, 0x89, 0x00}, 3, eax(ReadOnly3), cpu::Stop::Exception, cpu::VecGP, 0, nothing, 2},
    {"expand-down: below the limit faults", {0x8E, 0xD8, 0x8B, 0x05, 0x00, 0x08, 0, 0}, 3, eax(Down3),
     cpu::Stop::Exception, cpu::VecGP, 0, nothing, 2},
    {"expand-down: above the limit reads", {0x8E, 0xD8, 0x8B, 0x05, 0x00, 0x20, 0, 0}, 3, eax(Down3),
     cpu::Stop::Budget, 0, 0, nothing, 2},
    // Paging: error codes and CR2 (mov [eax],eax / mov eax,[eax]).
    {"user write to read-only page", {0x89, 0x00}, 3, eax(PageUserRo), cpu::Stop::Exception, cpu::VecPF, 7,
     [](Machine&, cpu::State& s) { EXPECT_EQ(s.cr2, PageUserRo); }},
    {"user read of supervisor page", {0x8B, 0x00}, 3, eax(PageSuper + 8), cpu::Stop::Exception, cpu::VecPF, 5,
     [](Machine&, cpu::State& s) { EXPECT_EQ(s.cr2, PageSuper + 8); }},
    {"user read of absent page", {0x8B, 0x00}, 3, eax(PageAbsent), cpu::Stop::Exception, cpu::VecPF, 4, nothing},
    {"user write of absent page", {0x89, 0x00}, 3, eax(PageAbsent), cpu::Stop::Exception, cpu::VecPF, 6, nothing},
    {"ring 1 write to read-only page, WP clear", {0x89, 0x00}, 1, eax(PageUserRo), cpu::Stop::Budget, 0, 0, nothing},
    {"ring 1 write to read-only page, WP set", {0x89, 0x00}, 1,
     [](Machine&, cpu::State& s) { s.r[cpu::EAX] = PageUserRo; s.cr0 |= cpu::Cr0WP; },
     cpu::Stop::Exception, cpu::VecPF, 3, nothing},
    {"ring 1 reads a supervisor page", {0x8B, 0x00}, 1, eax(PageSuper), cpu::Stop::Budget, 0, 0, nothing},
    {"ring 1 read of absent page", {0x8B, 0x00}, 1, eax(PageAbsent), cpu::Stop::Exception, cpu::VecPF, 0, nothing},
    {"write sets accessed and dirty", {0x89, 0x00}, 3, eax(PageUserRw), cpu::Stop::Budget, 0, 0,
     [](Machine& m, cpu::State&) {
       // 0x20 is the accessed bit and 0x40 the dirty bit. The table entry gets both on a write,
       // while the directory entry is checked for accessed alone.
       EXPECT_EQ(m.get32(PtAt + (PageUserRw >> 12) * 4) & 0x60, 0x60u);
       EXPECT_TRUE(m.get32(PdAt) & 0x20);
     }},
    {"a split access faults on its second page", {0x8B, 0x00}, 3, eax(PageAbsent2 - 2), cpu::Stop::Exception,
     cpu::VecPF, 4, [](Machine&, cpu::State& s) { EXPECT_EQ(s.cr2, PageAbsent2); }},
    // A shift or rotate by 0 still reads and writes its operand.
    {"shift by 0 of read-only data faults", {0x8E, 0xD8, 0xC0, 0x25, 0x00, 0x00, 0x20, 0x00, 0x00}, 3, eax(ReadOnly3),
     cpu::Stop::Exception, cpu::VecGP, 0, nothing, 2},
    {"shift by 0 makes the page dirty, nothing else", {0xD3, 0x25, 0x00, 0x00, 0x20, 0x00}, 3,
     [](Machine& m, cpu::State& s) { m.ram[PageUserRw] = 0x5A; s.r[cpu::ECX] = 0x20; s.eflags |= cpu::FlagCF; },
     cpu::Stop::Budget, 0, 0,
     [](Machine& m, cpu::State& s) {
       // The dirty bit is the only trace of the write-back: the count 0x20 is masked to 0, so the
       // byte and CF must come out as they went in.
       EXPECT_EQ(m.get32(PtAt + (PageUserRw >> 12) * 4) & 0x40, 0x40u);
       EXPECT_EQ(m.ram[PageUserRw], 0x5A);
       EXPECT_TRUE(s.eflags & cpu::FlagCF);
     }},
    {"SHLD by 0 of a read-only page faults", {0x0F, 0xA4, 0x00, 0x00}, 3, eax(PageUserRo), cpu::Stop::Exception,
     cpu::VecPF, 7, nothing},
    {"LOCK CMP with a memory operand", {0xF0, 0x38, 0x00}, 3, eax(PageUserRw), cpu::Stop::Exception, cpu::VecUD,
     0, nothing},
    // I/O bitmap at CPL 1 (in al,60h / in al,61h).
    {"ring 1, IOPL 0, allowed port", {0xE4, 0x60}, 1, nothing, cpu::Stop::Budget, 0, 0,
     [](Machine& m, cpu::State&) { EXPECT_EQ(m.ports.size(), 1u); }},
    {"ring 1, IOPL 0, trapped port", {0xE4, 0x61}, 1, nothing, cpu::Stop::Exception, cpu::VecGP, 0, nothing},
    {"ring 1, IOPL 1: no bitmap", {0xE4, 0x61}, 1, [](Machine&, cpu::State& s) { s.eflags |= 1u << 12; },
     cpu::Stop::Budget, 0, 0, nothing},
    {"ring 3, port past the map", {0xE4, 0xF0}, 3, nothing, cpu::Stop::Exception, cpu::VecGP, 0, nothing},
    // Privileged and IOPL-sensitive instructions.
    {"MOV CR0 at ring 1", {0x0F, 0x22, 0xC0}, 1, nothing, cpu::Stop::Exception, cpu::VecGP, 0, nothing},
    {"HLT at ring 1", {0xF4}, 1, nothing, cpu::Stop::Exception, cpu::VecGP, 0, nothing},
    {"LGDT at ring 3", {0x0F, 0x01, 0x10}, 3, eax(PageUserRw), cpu::Stop::Exception, cpu::VecGP, 0, nothing},
    {"LTR at ring 1", {0x0F, 0x00, 0xD8}, 1, nothing, cpu::Stop::Exception, cpu::VecGP, 0, nothing},
    {"CLTS at ring 3", {0x0F, 0x06}, 3, nothing, cpu::Stop::Exception, cpu::VecGP, 0, nothing},
    {"SGDT at ring 3 does not fault", {0x0F, 0x01, 0x00}, 3, eax(PageUserRw), cpu::Stop::Budget, 0, 0,
     [](Machine& m, cpu::State&) { EXPECT_EQ(m.get32(PageUserRw + 2), GdtAt); }},
    {"SMSW at ring 3 does not fault", {0x0F, 0x01, 0xE0}, 3, nothing, cpu::Stop::Budget, 0, 0,
     [](Machine&, cpu::State& s) { EXPECT_EQ(s.r[cpu::EAX] & 0xFFFF, s.cr0 & 0xFFFF); }},
    {"CLI at ring 1, IOPL 0", {0xFA}, 1, nothing, cpu::Stop::Exception, cpu::VecGP, 0, nothing},
    {"CLI at ring 1, IOPL 1", {0xFA}, 1, [](Machine&, cpu::State& s) { s.eflags |= (1u << 12) | cpu::FlagIF; },
     cpu::Stop::Budget, 0, 0, [](Machine&, cpu::State& s) { EXPECT_FALSE(s.eflags & cpu::FlagIF); }},
    {"POPF at ring 3 keeps IOPL and IF", {0x9D}, 3,
     [](Machine& m, cpu::State&) { m.put32(StackTop, 0x3202); },
     cpu::Stop::Budget, 0, 0, [](Machine&, cpu::State& s) { EXPECT_EQ(s.eflags & 0x3200, 0u); }},
    {"RDTSC with CR4.TSD at ring 3", {0x0F, 0x31}, 3, [](Machine&, cpu::State& s) { s.cr4 = cpu::Cr4TSD; },
     cpu::Stop::Exception, cpu::VecGP, 0, nothing},
    // INT n through the IDT.
    {"INT 30h, gate DPL 3", {0xCD, 0x30}, 3, [](Machine& m, cpu::State&) { m.gate(0x30, 3, true); },
     cpu::Stop::SoftInt, 0x30, 0, nothing},
    {"INT 30h, gate DPL 0", {0xCD, 0x30}, 3, [](Machine& m, cpu::State&) { m.gate(0x30, 0, true); m.ring0_faults(); },
     cpu::Stop::Exception, cpu::VecGP, 0x30 * 8 + 2, [](Machine&, cpu::State& s) { EXPECT_EQ(s.eip, CodeAt); }},
    {"INT 30h, gate not present", {0xCD, 0x30}, 3, [](Machine& m, cpu::State&) { m.gate(0x30, 3, false); m.ring0_faults(); },
     cpu::Stop::Exception, cpu::VecNP, 0x30 * 8 + 2, nothing},
    {"INT 0FFh beyond the IDT limit", {0xCD, 0xFF}, 3, [](Machine& m, cpu::State&) { m.ring0_faults(); },
     cpu::Stop::Exception, cpu::VecGP, 0xFF * 8 + 2, nothing},
    // Returns to an outer level.
    {"RETF from ring 1 to ring 3 nulls DS", {0xCB}, 1,
     [](Machine& m, cpu::State&) {
       // A far return to an outer ring pops four dwords: EIP, CS, then ESP and SS of the outer
       // stack. The return leaves DS with a DPL 1 segment that ring 3 may not use, so the
       // processor replaces it with a null selector.
       m.put32(StackTop, CodeAt + 0x40);
       m.put32(StackTop + 4, Code3);
       m.put32(StackTop + 8, 0x170000);
       m.put32(StackTop + 12, Data3);
     },
     cpu::Stop::Budget, 0, 0,
     [](Machine&, cpu::State& s) {
       EXPECT_EQ(s.cpl, 3);
       EXPECT_EQ(s.seg[cpu::SegCS].sel, Code3);
       EXPECT_EQ(s.seg[cpu::SegSS].sel, Data3);
       EXPECT_EQ(s.r[cpu::ESP], 0x170000u);
       EXPECT_EQ(s.seg[cpu::SegDS].sel, 0) << "DPL 1 data is not usable at ring 3";
     }},
    {"RETF with an RPL below the CPL", {0xCB}, 1,
     [](Machine& m, cpu::State&) {
       // Two dwords are enough here, because a return CS with RPL 0 at ring 1 is refused before
       // any stack switch. ESP must come out unchanged so that the instruction can be restarted.
       m.put32(StackTop, CodeAt + 0x40);
       m.put32(StackTop + 4, Code1 & ~3u);
     },
     cpu::Stop::Exception, cpu::VecGP, Code1 & ~3u,
     [](Machine&, cpu::State& s) { EXPECT_EQ(s.r[cpu::ESP], StackTop); }},
    {"IRET from ring 1 to ring 3", {0xCF}, 1,
     [](Machine& m, cpu::State&) {
       m.put32(StackTop, CodeAt + 0x40);
       m.put32(StackTop + 4, Code3);
       // 0x3202 asks for IOPL 3 and IF set. At ring 1 with IOPL 0 neither may change, so both
       // requests have to be dropped without a fault.
       m.put32(StackTop + 8, 0x3202);
       m.put32(StackTop + 12, 0x170000);
       m.put32(StackTop + 16, Data3);
     },
     cpu::Stop::Budget, 0, 0,
     [](Machine&, cpu::State& s) {
       EXPECT_EQ(s.cpl, 3);
       EXPECT_EQ(s.eip, CodeAt + 0x40);
       EXPECT_EQ(s.eflags & 0x3000, 0u) << "IOPL changes only at ring 0";
       EXPECT_FALSE(s.eflags & cpu::FlagIF) << "IF changes only when CPL <= IOPL";
     }},
    {"IRET to an inner level", {0xCF}, 3,
     [](Machine& m, cpu::State&) {
       m.put32(StackTop, CodeAt);
       m.put32(StackTop + 4, Code1);
       m.put32(StackTop + 8, 2);
     },
     cpu::Stop::Exception, cpu::VecGP, Code1 & ~3u, nothing},
    {"IRET with NT and a back link that is no TSS", {0xCF}, 3,
     [](Machine& m, cpu::State& s) {
       // NT turns IRET into a return through the back link, the first word of the current TSS.
       // Here it names a data segment, so the switch fails with #TS and that selector as its error
       // code. The values on the stack are not used.
       s.eflags |= cpu::FlagNT;
       m.put32(TssAt, Data0);
     },
     cpu::Stop::Exception, cpu::VecTS, Data0, nothing},
    // 486 flags: AC and ID can be toggled.
    {"AC and ID toggle", {0x9C, 0x81, 0x34, 0x24, 0, 0, 0x24, 0, 0x9D, 0x9C, 0x58}, 3, nothing,
     cpu::Stop::Budget, 0, 0,
     [](Machine&, cpu::State& s) { EXPECT_EQ(s.r[cpu::EAX] & 0x240000, 0x240000u); }, 5},
};

// Far jump with a 32-bit offset, seven bytes long, which is where the CodeAt + 7 in the saved EIP
// checks comes from. The offset is zero because it is ignored when the selector names a TSS or a
// gate.
std::vector<uint8_t> far_jmp(uint16_t sel) { return {0xEA, 0, 0, 0, 0, uint8_t(sel), uint8_t(sel >> 8)}; }
std::vector<uint8_t> far_call(uint16_t sel) { return {0x9A, 0, 0, 0, 0, uint8_t(sel), uint8_t(sel >> 8)}; }
// Wraps a row's setup so that tasks() runs first and more can then damage a single field of the
// finished images. In the other order tasks() would overwrite the change.
auto with_tasks(std::function<void(Machine&, cpu::State&)> more = nothing) {
  return [more](Machine& m, cpu::State& s) {
    m.tasks();
    more(m, s);
  };
}
// The switch to TSS B has happened: its state is loaded.
void in_task_b(Machine& m, cpu::State& s) {
  EXPECT_EQ(s.tr.sel, TssB);
  EXPECT_EQ(s.tr.base, TssBAt);
  EXPECT_EQ(s.eip, TaskEip);
  // 0xA0 and 0xA7 are the first and last register slots written by task_image(), so a load shifted
  // by one slot would show at one of them.
  EXPECT_EQ(s.r[cpu::EAX], 0xA0u);
  EXPECT_EQ(s.r[cpu::EDI], 0xA7u);
  EXPECT_EQ(s.seg[cpu::SegCS].sel, Code3);
  EXPECT_EQ(s.cpl, 3);
  // A task switch sets TS so that the first FPU instruction in the new task can trap and its state
  // be exchanged lazily.
  EXPECT_TRUE(s.cr0 & cpu::Cr0TS);
  EXPECT_EQ(m.access(TssB) & 0x1F, 0x0Bu) << "B is busy";
}
// The fault came after the switch: it belongs to task B.
void faulted_in_task_b(Machine& m, cpu::State& s) {
  // A bad selector in the new TSS is found only after the point of no return. TR already names B
  // and the old state is stored, so the fault is reported at B's first instruction. The + 7 holds
  // because the rows using this check all leave by a far jump.
  EXPECT_EQ(s.tr.sel, TssB);
  EXPECT_EQ(s.eip, TaskEip);
  EXPECT_EQ(m.get32(TssAt + 0x20), CodeAt + 7) << "the old task was saved";
}
// A fault before the switch: nothing changed.
void not_switched(Machine& m, cpu::State& s) {
  // Checks of the target descriptor come before any state is saved, so TR, EIP and CR0.TS keep
  // their old values and the current TSS stays busy. The jump can then be retried.
  EXPECT_EQ(s.tr.sel, Tss);
  EXPECT_EQ(s.eip, CodeAt);
  EXPECT_FALSE(s.cr0 & cpu::Cr0TS);
  EXPECT_EQ(m.access(Tss) & 0x1F, 0x0Bu);
}

// Rows come in three groups: switches that succeed, refusals before the switch, checked with
// not_switched, and faults after it, checked with faulted_in_task_b. The offset in the TSS that a
// row patches decides which rule it breaks, for example 0x4C for CS or 0x60 for the LDT.
const Row task_rows[] = {
    {"JMP to an available TSS", far_jmp(TssB), 3, with_tasks(), cpu::Stop::Budget, 0, 0,
     [](Machine& m, cpu::State& s) {
       in_task_b(m, s);
       EXPECT_FALSE(s.eflags & cpu::FlagNT);
       EXPECT_TRUE(s.eflags & cpu::FlagIF);
       EXPECT_EQ(m.access(Tss) & 0x1F, 0x09u) << "the old task is no longer busy";
       EXPECT_EQ(m.get32(TssAt + 0x20), CodeAt + 7) << "saved EIP: past the JMP";
       EXPECT_EQ(m.get32(TssAt + 0x38), StackTop) << "saved ESP";
       EXPECT_EQ(m.get32(TssAt + 0x4C) & 0xFFFF, Code3) << "saved CS";
       // A JMP does not nest, so the new task gets neither a back link nor NT, and the old one
       // becomes available again. The CALL row below expects the opposite on all three points.
       EXPECT_EQ(m.get32(TssBAt) & 0xFFFF, 0u) << "no back link";
       EXPECT_EQ(s.ldtr.base, LdtAt);
       EXPECT_EQ(s.seg[cpu::SegFS].sel, 0);
     }},
    {"CALL to an available TSS nests", far_call(TssB), 3, with_tasks(), cpu::Stop::Budget, 0, 0,
     [](Machine& m, cpu::State& s) {
       in_task_b(m, s);
       EXPECT_TRUE(s.eflags & cpu::FlagNT);
       EXPECT_EQ(m.get32(TssBAt) & 0xFFFF, Tss) << "back link";
       EXPECT_EQ(m.access(Tss) & 0x1F, 0x0Bu) << "the caller stays busy";
     }},
    {"CALL through a task gate", far_call(TaskGateB), 3, with_tasks(), cpu::Stop::Budget, 0, 0,
     [](Machine& m, cpu::State& s) {
       in_task_b(m, s);
       EXPECT_TRUE(s.eflags & cpu::FlagNT);
     }},
    {"JMP to a 16-bit TSS", far_jmp(Tss16), 3, with_tasks(), cpu::Stop::Budget, 0, 0,
     [](Machine& m, cpu::State& s) {
       EXPECT_EQ(s.tr.sel, Tss16);
       EXPECT_EQ(s.eip, Task16Ip);
       // Only the low halves are compared, because a 16-bit TSS supplies nothing for the upper
       // halves.
       EXPECT_EQ(s.r[cpu::EAX] & 0xFFFF, 0x10u);
       EXPECT_EQ(s.r[cpu::EDI] & 0xFFFF, 0x17u);
       EXPECT_EQ(s.seg[cpu::SegDS].sel, Data3);
       EXPECT_EQ(s.seg[cpu::SegGS].sel, 0);
       EXPECT_EQ(m.access(Tss16) & 0x1F, 0x03u);
     }},
    {"from a 16-bit task to a 32-bit one", far_jmp(Tss16), 3,
     with_tasks([](Machine& m, cpu::State&) {
       // Replaces the NOP at the 16-bit task's entry by a seven-byte 32-bit jump. That decodes
       // properly because the task's CS is Code3, a 32-bit segment, even though its TSS is 16-bit.
       // The second step then saves state in the 16-bit format.
       const std::vector<uint8_t> jmp = far_jmp(TssB);
       std::memcpy(&m.ram[Task16Ip], jmp.data(), jmp.size());
     }),
     cpu::Stop::Budget, 0, 0,
     [](Machine& m, cpu::State& s) {
       in_task_b(m, s);
       EXPECT_EQ(m.get32(Tss16At + 0x0E) & 0xFFFF, Task16Ip + 7) << "the 16-bit task's IP saved";
       EXPECT_EQ(m.get32(Tss16At + 0x12) & 0xFFFF, 0x10u) << "its AX saved";
       EXPECT_EQ(m.get32(Tss16At + 0x24) & 0xFFFF, Code3) << "its CS saved";
       EXPECT_EQ(m.access(Tss16) & 0x1F, 0x01u) << "no longer busy";
     },
     2},
    {"JMP to a busy TSS", far_jmp(TssBusy), 3, with_tasks(), cpu::Stop::Exception, cpu::VecGP, TssBusy, not_switched},
    {"JMP to a TSS of DPL 0", far_jmp(TssDpl0), 3, with_tasks(), cpu::Stop::Exception, cpu::VecGP, TssDpl0, not_switched},
    {"JMP to a TSS not present", far_jmp(TssAbsent), 3, with_tasks(), cpu::Stop::Exception, cpu::VecNP, TssAbsent,
     not_switched},
    {"JMP to a TSS below the minimum limit", far_jmp(TssSmall), 3, with_tasks(), cpu::Stop::Exception, cpu::VecTS,
     TssSmall, not_switched},
    {"task gate of DPL 0", far_jmp(TaskGateDpl0), 3, with_tasks(), cpu::Stop::Exception, cpu::VecGP, TaskGateDpl0,
     not_switched},
    {"task gate to a busy TSS", far_jmp(TaskGateB), 3,
     with_tasks([](Machine& m, cpu::State&) { m.ram[GdtAt + TssB + 5] |= 2; }), cpu::Stop::Exception, cpu::VecGP,
     TssB, not_switched},
    {"new task with data in CS", far_jmp(TssB), 3,
     with_tasks([](Machine& m, cpu::State&) { m.put16(TssBAt + 0x4C, Data3); }), cpu::Stop::Exception, cpu::VecTS,
     Data3 & ~3u, faulted_in_task_b},
    {"new task with SS not present", far_jmp(TssB), 3,
     with_tasks([](Machine& m, cpu::State&) { m.put16(TssBAt + 0x50, Absent3); }), cpu::Stop::Exception, cpu::VecSS,
     Absent3 & ~3u, faulted_in_task_b},
    {"new task with DS of DPL 0", far_jmp(TssB), 3,
     with_tasks([](Machine& m, cpu::State&) { m.put16(TssBAt + 0x54, Data0 | 3); }), cpu::Stop::Exception,
     cpu::VecTS, Data0, faulted_in_task_b},
    {"new task with DS not present", far_jmp(TssB), 3,
     with_tasks([](Machine& m, cpu::State&) { m.put16(TssBAt + 0x54, Absent3); }), cpu::Stop::Exception,
     cpu::VecNP, Absent3 & ~3u, faulted_in_task_b},
    {"new task whose LDT is no LDT", far_jmp(TssB), 3,
     with_tasks([](Machine& m, cpu::State&) { m.put16(TssBAt + 0x60, Data3); }), cpu::Stop::Exception, cpu::VecTS,
     Data3 & ~3u, faulted_in_task_b},
    {"new task with EIP past the CS limit", far_jmp(TssB), 3,
     with_tasks([](Machine& m, cpu::State&) { m.put16(TssBAt + 0x4C, ExecOnly3); m.put64(GdtAt + 0x50, descriptor(0, 0xFFFF, 0xF8, 0)); }),
     cpu::Stop::Exception, cpu::VecGP, 0, faulted_in_task_b},
    {"new task at ring 0 is the host's", far_call(TssRing0), 3, with_tasks(), cpu::Stop::Gate, 0, TssRing0,
     [](Machine& m, cpu::State& s) {
       // The host takes over the switch itself, so the CPU must leave both tasks as they were. The
       // target selector is passed on in the event's error field.
       not_switched(m, s);
       EXPECT_EQ(m.access(TssRing0) & 0x1F, 0x09u);
     }},
    {"task switch with the T bit traps", far_jmp(TssB), 3,
     with_tasks([](Machine& m, cpu::State&) { m.ram[TssBAt + 0x64] = 1; }), cpu::Stop::Exception, cpu::VecDB, 0,
     [](Machine&, cpu::State& s) {
       EXPECT_EQ(s.tr.sel, TssB);
       EXPECT_EQ(s.eip, TaskEip) << "before the first instruction of the task";
       EXPECT_TRUE(s.dr[6] & 0x8000) << "DR6.BT";
     }},
    {"INT 30h through a task gate", {0xCD, 0x30}, 3,
     with_tasks([](Machine& m, cpu::State&) { m.task_gate_at(0x30, TssB, 3); }), cpu::Stop::Budget, 0, 0,
     [](Machine& m, cpu::State& s) {
       in_task_b(m, s);
       EXPECT_TRUE(s.eflags & cpu::FlagNT);
       EXPECT_EQ(m.get32(TssAt + 0x20), CodeAt + 2) << "saved EIP: past the INT";
       EXPECT_EQ(s.r[cpu::ESP], TaskEsp) << "no error code";
     }},
    {"#GP through a task gate pushes its error code", {0xFA}, 3,
     with_tasks([](Machine& m, cpu::State&) { m.task_gate_at(cpu::VecGP, TssB, 0); }), cpu::Stop::Budget, 0, 0,
     [](Machine& m, cpu::State& s) {
       EXPECT_EQ(s.tr.sel, TssB);
       EXPECT_EQ(s.eip, TaskEip) << "the fault ended its instruction: the handler task is entered";
       // The error code is pushed on the new task's stack as a dword after the switch, so ESP is
       // four below the value in the TSS. The INT n row above has no error code and finds ESP
       // exactly at TaskEsp.
       EXPECT_EQ(s.r[cpu::ESP], TaskEsp - 4);
       EXPECT_EQ(m.get32(TaskEsp - 4), 0u);
       EXPECT_EQ(m.get32(TssAt + 0x20), CodeAt) << "saved EIP: the faulting CLI";
     }},
    {"INT 30h through a task gate of DPL 0", {0xCD, 0x30}, 3,
     with_tasks([](Machine& m, cpu::State&) { m.task_gate_at(0x30, TssB, 0); m.ring0_faults(); }),
     cpu::Stop::Exception, cpu::VecGP, 0x30 * 8 + 2, not_switched},
    {"INT 30h to a ring-0 task stops for the host", {0xCD, 0x30}, 3,
     with_tasks([](Machine& m, cpu::State&) { m.task_gate_at(0x30, TssRing0, 3); }), cpu::Stop::SoftInt, 0x30, 0,
     [](Machine&, cpu::State& s) { EXPECT_EQ(s.tr.sel, Tss); }},
    {"IRET with NT to an available TSS", {0xCF}, 3,
     with_tasks([](Machine& m, cpu::State& s) {
       // Returning through the back link needs a TSS that is busy, as a nested caller would be. B
       // is still available here, so the IRET ends in #TS with B's selector.
       s.eflags |= cpu::FlagNT;
       m.put16(TssAt, TssB);
     }),
     cpu::Stop::Exception, cpu::VecTS, TssB, nothing},
    {"IRET with NT to a back link in the LDT", {0xCF}, 3,
     with_tasks([](Machine& m, cpu::State& s) {
       s.eflags |= cpu::FlagNT;
       // Bit 2 makes the selector refer to the LDT. TSS descriptors can only be in the GDT, so the
       // link is refused and the error code keeps that bit.
       m.put16(TssAt, TssB | 4);
     }),
     cpu::Stop::Exception, cpu::VecTS, TssB | 4, nothing},
};

// DR7 with breakpoint i enabled locally: R/W (1 writes, 3 reads and writes) and LEN (0: 1 byte, 1: 2, 3: 4).
uint32_t dr7_for(unsigned i, unsigned rw, unsigned len) {
  // Each breakpoint has its local enable at bit 2i and a four-bit R/W and LEN group from bit 16 +
  // 4i. For i = 1, rw = 1 and len = 1 this gives 0x4 | 0x100000 | 0x400000 = 0x500004.
  return (1u << (2 * i)) | (rw << (16 + 4 * i)) | (len << (18 + 4 * i));
}
// Sets a breakpoint at address at and loads EAX, which the rows use as the address of the access.
// DR7 is OR-ed and not assigned, so other bits already set there survive.
auto watch(unsigned i, uint32_t at, unsigned rw, unsigned len, uint32_t eax_value) {
  return [=](Machine&, cpu::State& s) {
    s.dr[i] = at;
    s.dr[7] |= dr7_for(i, rw, len);
    s.r[cpu::EAX] = eax_value;
  };
}
// bits has bit i set for breakpoint i, as in the low four bits of DR6, so a hit of DR3 is 8. Data
// breakpoints report after the access has finished, so eip is expected behind the instruction.
auto dr6_hits(uint32_t bits, uint32_t eip) {
  return [=](Machine&, cpu::State& s) {
    EXPECT_EQ(s.dr[6] & 0xF, bits);
    EXPECT_EQ(s.eip, eip) << "a trap: past the instruction";
  };
}
// An alignment check needs CR0.AM, EFLAGS.AC and CPL 3 together. This sets the first two, and the
// rows that expect no #AC each take away one of the three.
auto align_checks(uint32_t eax_value) {
  return [=](Machine&, cpu::State& s) {
    s.cr0 |= cpu::Cr0AM;
    s.eflags |= cpu::FlagAC;
    s.r[cpu::EAX] = eax_value;
  };
}

// The breakpoint rows vary type, length and address to probe the edges of the watched range. A
// two-byte watch at offset 2 covers bytes 2 and 3, so a byte write to 3 hits and one to 4 does
// not. A four-byte watch placed at offset 6 is aligned down to 4 and covers 4 to 7.
const Row debug_rows[] = {
    // Data breakpoints (mov [eax],eax / mov eax,[eax] / mov [eax],al).
    {"write breakpoint, dword write", {0x89, 0x00}, 3, watch(0, PageUserRw, 1, 3, PageUserRw), cpu::Stop::Exception,
     cpu::VecDB, 0, [](Machine& m, cpu::State& s) {
       dr6_hits(1, CodeAt + 2)(m, s);
       EXPECT_EQ(m.get32(PageUserRw), PageUserRw) << "the write was done";
     }},
    {"write breakpoint, a read passes", {0x8B, 0x00}, 3, watch(0, PageUserRw, 1, 3, PageUserRw), cpu::Stop::Budget,
     0, 0, nothing},
    {"read/write breakpoint, a read", {0x8B, 0x00}, 3, watch(3, PageUserRw, 3, 3, PageUserRw), cpu::Stop::Exception,
     cpu::VecDB, 0, dr6_hits(8, CodeAt + 2)},
    {"two bytes, a byte inside", {0x88, 0x00}, 3, watch(1, PageUserRw + 2, 1, 1, PageUserRw + 3),
     cpu::Stop::Exception, cpu::VecDB, 0, dr6_hits(2, CodeAt + 2)},
    {"two bytes, the byte after", {0x88, 0x00}, 3, watch(1, PageUserRw + 2, 1, 1, PageUserRw + 4), cpu::Stop::Budget,
     0, 0, nothing},
    {"one byte inside a dword written", {0x89, 0x00}, 3, watch(2, PageUserRw + 5, 1, 0, PageUserRw + 4),
     cpu::Stop::Exception, cpu::VecDB, 0, dr6_hits(4, CodeAt + 2)},
    {"four bytes: the address is aligned down", {0x88, 0x00}, 3, watch(0, PageUserRw + 6, 1, 3, PageUserRw + 4),
     cpu::Stop::Exception, cpu::VecDB, 0, dr6_hits(1, CodeAt + 2)},
    {"a watched page stays out of the TLB", {0x89, 0x58, 0x08, 0x89, 0x00}, 3, watch(0, PageUserRw, 1, 3, PageUserRw),
     cpu::Stop::Exception, cpu::VecDB, 0, dr6_hits(1, CodeAt + 5), 2},
    {"disabled breakpoint", {0x89, 0x00}, 3,
     [](Machine& m, cpu::State& s) {
       watch(0, PageUserRw, 1, 3, PageUserRw)(m, s);
       // Clears both the local and the global enable of breakpoint 0 and leaves its type and
       // length in place, so only the enables can explain the missing trap.
       s.dr[7] &= ~3u;
     },
     cpu::Stop::Budget, 0, 0, nothing},
    {"instruction fetch is not a data access", {0x90}, 3, watch(0, CodeAt, 3, 0, 0), cpu::Stop::Budget, 0, 0, nothing},
    {"PUSH onto a watched stack slot", {0x50}, 3, watch(0, StackTop - 4, 1, 3, 0), cpu::Stop::Exception, cpu::VecDB,
     0, dr6_hits(1, CodeAt + 1)},
    {"REP STOSB stops after the element that hit", {0xF3, 0xAA}, 3,
     [](Machine& m, cpu::State& s) {
       // The watch is on the fourth byte. REP is interrupted after that element, leaving ECX at 16
       // - 4 = 12 and EDI four further on. EIP stays on the instruction so that it can carry on
       // with the remaining count.
       watch(0, PageUserRw + 3, 1, 0, 0)(m, s);
       s.r[cpu::ECX] = 16;
       s.r[cpu::EDI] = PageUserRw;
     },
     cpu::Stop::Exception, cpu::VecDB, 0,
     [](Machine& m, cpu::State& s) {
       dr6_hits(1, CodeAt)(m, s);
       EXPECT_EQ(s.r[cpu::ECX], 12u);
       EXPECT_EQ(s.r[cpu::EDI], PageUserRw + 4);
     }},
    {"an instruction that faults does not trap", {0xC5, 0x18}, 3,
     [](Machine& m, cpu::State& s) {
       // The operand is a far pointer, offset first and selector at + 4. The watched offset is
       // read before the selector is rejected, yet the instruction never completes, so the #GP is
       // reported and DR6 must show no hit.
       watch(0, PageUserRw, 3, 3, PageUserRw)(m, s);
       m.put32(PageUserRw + 4, Data0 | 3);  // lds ebx,[eax]: a selector of DPL 0
     },
     cpu::Stop::Exception, cpu::VecGP, Data0,
     [](Machine&, cpu::State& s) { EXPECT_EQ(s.dr[6] & 0xF, 0u); }},
    {"data breakpoint and single step: one trap", {0x89, 0x00}, 3,
     [](Machine& m, cpu::State& s) {
       // Both causes come due after the same instruction. They have to be merged into one #DB,
       // with the breakpoint bit and the single-step bit set together in DR6.
       watch(0, PageUserRw, 1, 3, PageUserRw)(m, s);
       s.eflags |= cpu::FlagTF;
     },
     cpu::Stop::Exception, cpu::VecDB, 0,
     [](Machine& m, cpu::State& s) {
       dr6_hits(1, CodeAt + 2)(m, s);
       EXPECT_TRUE(s.dr[6] & 0x4000) << "BS";
     }},
    // Alignment check (mov eax,[eax] / push ax / rep movsd).
    {"#AC: misaligned dword at ring 3", {0x8B, 0x00}, 3, align_checks(PageUserRw + 1), cpu::Stop::Exception,
     cpu::VecAC, 0, [](Machine&, cpu::State& s) { EXPECT_EQ(s.eip, CodeAt) << "a fault"; }},
    {"#AC: aligned dword", {0x8B, 0x00}, 3, align_checks(PageUserRw + 4), cpu::Stop::Budget, 0, 0, nothing},
    {"#AC: misaligned word on the stack", {0x66, 0x50}, 3,
     [](Machine& m, cpu::State& s) {
       align_checks(0)(m, s);
       // The push writes a word at StackTop - 3, an odd address. This shows that implicit stack
       // accesses are checked as well.
       s.r[cpu::ESP] = StackTop - 1;
     },
     cpu::Stop::Exception, cpu::VecAC, 0, nothing},
    {"#AC: REP MOVSD misaligned", {0xF3, 0xA5}, 3,
     [](Machine& m, cpu::State& s) {
       align_checks(0)(m, s);
       s.r[cpu::ECX] = 4;
       s.r[cpu::ESI] = PageUserRw;
       // The source is aligned and the destination is only word-aligned, 0x102 being 2 modulo 4.
       // The fault must therefore come from the write side of the string move.
       s.r[cpu::EDI] = PageUserRw + 0x102;
     },
     cpu::Stop::Exception, cpu::VecAC, 0, nothing},
    {"no #AC without CR0.AM", {0x8B, 0x00}, 3,
     [](Machine& m, cpu::State& s) {
       align_checks(PageUserRw + 1)(m, s);
       s.cr0 &= ~cpu::Cr0AM;
     },
     cpu::Stop::Budget, 0, 0, nothing},
    {"no #AC without EFLAGS.AC", {0x8B, 0x00}, 3,
     [](Machine& m, cpu::State& s) {
       align_checks(PageUserRw + 1)(m, s);
       s.eflags &= ~cpu::FlagAC;
     },
     cpu::Stop::Budget, 0, 0, nothing},
    {"no #AC at ring 1", {0x8B, 0x00}, 1, align_checks(PageUserRw + 1), cpu::Stop::Budget, 0, 0, nothing},
};

// The fixture holds no state. Each row builds its own Machine, so changes to memory or page tables
// do not leak between cases.
class ProtectedTest : public ::testing::TestWithParam<Row> {};

TEST_P(ProtectedTest, Behaves) {
  const Row& r = GetParam();
  SCOPED_TRACE(r.what);
  Machine m;
  // enter() has to come before setup, because it resets the whole register state and would wipe
  // what the row prepared.
  cpu::State& s = m.enter(r.code, r.cpl);
  r.setup(m, s);
  cpu::Event e = m.step(r.steps);
  EXPECT_EQ(e.stop, r.stop);
  if (r.stop != cpu::Stop::Budget) {
    EXPECT_EQ(e.vector, r.vector);
  }
  // Stop::Gate reuses the error field for the selector of the gate or TSS, so it is compared in
  // the same way as an exception's error code.
  if ((r.stop == cpu::Stop::Exception || r.stop == cpu::Stop::Gate) && e.has_error) {
    EXPECT_EQ(e.error, r.error);
  }
  r.check(m, s);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProtectedTest, ::testing::ValuesIn(rows));
INSTANTIATE_TEST_SUITE_P(TaskSwitches, ProtectedTest, ::testing::ValuesIn(task_rows));
INSTANTIATE_TEST_SUITE_P(DebugAndAlignment, ProtectedTest, ::testing::ValuesIn(debug_rows));

TEST(Breakpoints, SetByMovDrInRealModeTakeEffectAtOnce) {
  Machine m;
  // mov dr0,eax ; mov dr7,ebx ; nop ; nop (the breakpoint on the second);
  // vector 1 of the IVT points at a NOP at 0:0500.
  cpu::State& s = m.enter({0x0F, 0x23, 0xC0, 0x0F, 0x23, 0xFB, 0x90, 0x90}, 0, false);
  // Clearing PE selects real mode, but the cached segments stay flat and 32-bit. The code can
  // therefore still run at CodeAt, above 1 MiB, with 32-bit operands.
  s.cr0 = cpu::Cr0ET;
  s.idtr = cpu::TableReg{0, 0x3FF};
  m.put32(4, 0x500);
  m.ram[0x500] = 0x90;
  // The two register moves take three bytes each and the first NOP is at + 6, so + 7 is the second
  // NOP. The breakpoint is armed by code that runs just before it in the same stretch.
  s.r[cpu::EAX] = CodeAt + 7;
  s.r[cpu::EBX] = dr7_for(0, 0, 0);
  // The counts go to the two moves, the first NOP, and then the NOP of the handler, which leaves
  // EIP at 0x501. The breakpoint hits before the second NOP and uses up no count.
  m.step(4);
  EXPECT_EQ(s.eip, 0x501u) << "the #DB handler ran";
  EXPECT_EQ(s.dr[6] & 0xF, 1u);
  // Real mode pushes FLAGS, CS and IP as words, so IP is six bytes below the old stack top. Only
  // the low 16 bits of EIP fit there.
  EXPECT_EQ(m.ram[StackTop - 6] | m.ram[StackTop - 5] << 8, (CodeAt + 7) & 0xFFFF) << "a fault: before the NOP";
}

TEST(Breakpoints, GeneralDetectFaultsOnDebugRegisterAccess) {
  Machine m;
  // Real mode (ring 0) with flat caches: mov eax,dr7 ; nop. The IVT's
  // vector 1 points at 0:0.
  cpu::State& s = m.enter({0x0F, 0x21, 0xF8, 0x90}, 0, false);
  s.cr0 = cpu::Cr0ET;
  s.idtr = cpu::TableReg{0, 0x3FF};
  // 0x2000 is the general-detect bit and 0x400 a bit of DR7 that reads as one. The processor
  // clears the first on entering the handler, since otherwise the handler could not touch the
  // debug registers itself.
  s.dr[7] = 0x2000 | 0x400;
  cpu::Event e = m.step(1);
  EXPECT_EQ(e.stop, cpu::Stop::Budget);
  EXPECT_EQ(s.eip, 0u) << "in the #DB handler";
  EXPECT_TRUE(s.dr[6] & 0x2000) << "DR6.BD";
  EXPECT_EQ(s.dr[7], 0x400u) << "GD cleared for the handler";
  EXPECT_EQ(m.ram[StackTop - 6] | m.ram[StackTop - 5] << 8, CodeAt & 0xFFFF) << "a fault: the MOV";
}

TEST(TaskSwitch, CallAndIretThroughTheBackLink) {
  Machine m;
  m.tasks();
  cpu::State& s = m.enter(far_call(TssB), 3);
  // Needed after enter(), which has just lowered the GDT limit below the task selectors.
  m.tasks();
  m.ram[TaskEip] = 0xCF;  // the called task returns at once
  // Saved to the caller's TSS by the CALL and brought back by the IRET. In between EBX reads 0xA3
  // from B's image, so a switch that skipped either step would show.
  s.r[cpu::EBX] = 0x1234;
  cpu::Event e = m.step(1);
  ASSERT_EQ(e.stop, cpu::Stop::Budget);
  EXPECT_EQ(s.tr.sel, TssB);
  EXPECT_EQ(s.r[cpu::EBX], 0xA3u);
  e = m.step(1);
  ASSERT_EQ(e.stop, cpu::Stop::Budget);
  EXPECT_EQ(s.tr.sel, Tss);
  EXPECT_EQ(s.eip, CodeAt + 7);
  EXPECT_EQ(s.r[cpu::EBX], 0x1234u) << "the caller's registers";
  EXPECT_EQ(s.r[cpu::ESP], StackTop);
  EXPECT_FALSE(s.eflags & cpu::FlagNT);
  EXPECT_EQ(m.access(TssB) & 0x1F, 0x09u) << "the task left by IRET is not busy";
  EXPECT_EQ(m.access(Tss) & 0x1F, 0x0Bu);
  // The IRET is one byte long, so B resumes behind it if called again. NT is cleared in the saved
  // flags because B is no longer nested.
  EXPECT_EQ(m.get32(TssBAt + 0x20), TaskEip + 1) << "B saved past its IRET";
  EXPECT_FALSE(m.get32(TssBAt + 0x24) & cpu::FlagNT) << "NT cleared in B's saved flags";
}

TEST(TaskSwitch, FromVirtual8086ThroughATaskGateAndBack) {
  Machine m;
  cpu::State& s = m.enter({0x90}, 3);
  m.tasks();
  m.task_gate_at(0x30, TssB, 3);
  m.ram[TaskEip] = 0xCF;
  m.ram[0x20000] = 0xCD;  // int 30h at 2000:0000
  m.ram[0x20001] = 0x30;
  // INT n in virtual-8086 mode needs IOPL 3, or it would raise #GP before the gate is looked at.
  s.eflags |= cpu::FlagVM | cpu::FlagIOPL;
  // Gives each segment the real-mode form, with a base of sixteen times the selector: 0x2000
  // becomes 0x20000, where the INT instruction was placed.
  for (int i = 0; i < 6; ++i) cpu::load_segment_v86(s, cpu::SegIndex(i), 0x2000);
  s.eip = 0;
  s.r[cpu::ESP] = 0xFFFE;
  cpu::Event e = m.step(1);
  ASSERT_EQ(e.stop, cpu::Stop::Budget);
  EXPECT_EQ(s.tr.sel, TssB);
  EXPECT_FALSE(s.eflags & cpu::FlagVM);
  EXPECT_TRUE(m.get32(TssAt + 0x24) & cpu::FlagVM) << "the V86 task saved with VM";
  EXPECT_EQ(m.get32(TssAt + 0x48) & 0xFFFF, 0x2000u) << "its ES";
  e = m.step(1);  // IRET through the back link
  ASSERT_EQ(e.stop, cpu::Stop::Budget);
  EXPECT_EQ(s.tr.sel, Tss);
  EXPECT_TRUE(s.eflags & cpu::FlagVM);
  EXPECT_EQ(s.cpl, 3);
  // The saved flags contain VM, so the selectors in the old TSS have to be read as paragraph
  // numbers. Looked up in the GDT, 0x2000 would be far beyond the limit.
  EXPECT_EQ(s.seg[cpu::SegCS].base, 0x20000u);
  EXPECT_EQ(s.seg[cpu::SegDS].sel, 0x2000);
  EXPECT_EQ(s.eip, 2u);
  EXPECT_EQ(s.r[cpu::ESP], 0xFFFEu);
}

TEST(TaskSwitch, LoadsCr3AndFlushesTheTlb) {
  Machine m;
  // A second page directory: linear TaskEip maps to TaskEip + 0x10000.
  m.put32(Pd2At, Pt2At | 7);
  // The same identity map as the first one, so code, stack and tables stay in place after CR3
  // changes. The line after the loop moves a single page.
  for (uint32_t i = 0; i < 1024; ++i) m.put32(Pt2At + i * 4, (i << 12) | 7);
  m.put32(Pt2At + (TaskEip >> 12) * 4, (TaskEip + 0x10000) | 7);
  // mov eax,[TaskEip] (fills the TLB under the old tables) ; jmp far TssB
  std::vector<uint8_t> code = {0xA1, 0, 0, 0x13, 0};
  const std::vector<uint8_t> jmp = far_jmp(TssB);
  code.insert(code.end(), jmp.begin(), jmp.end());
  cpu::State& s = m.enter(code, 3);
  m.tasks();
  // Must follow tasks(), which writes the old directory into the image.
  m.put32(TssBAt + 0x1C, Pd2At);
  // The two physical pages hold different instructions for the same linear address. The MOV has
  // already cached the old translation, so the third step runs the NOP only if the switch to the
  // new CR3 discarded it.
  m.ram[TaskEip] = 0xF4;           // HLT: #GP at ring 3 if the old mapping were used
  m.ram[TaskEip + 0x10000] = 0x90;
  cpu::Event e = m.step(3);
  EXPECT_EQ(e.stop, cpu::Stop::Budget);
  EXPECT_EQ(s.cr3, Pd2At);
  EXPECT_EQ(s.eip, TaskEip + 1);
}

TEST(SingleStep, TrapAfterEachInstructionAndShadowOfMovSs) {
  Machine m;
  // nop; mov ss,ax; nop; nop
  cpu::State& s = m.enter({0x90, 0x8E, 0xD0, 0x90, 0x90}, 3);
  s.r[cpu::EAX] = Data3;
  s.eflags |= cpu::FlagTF;
  // The count of ten is just an upper bound: with TF set the run ends after the first NOP. TF
  // stays set since no handler is entered, so the next run traps again.
  cpu::Event e = m.step(10);
  EXPECT_EQ(e.stop, cpu::Stop::Exception);
  EXPECT_EQ(e.vector, cpu::VecDB);
  EXPECT_EQ(s.eip, CodeAt + 1) << "a trap: past the instruction";
  EXPECT_TRUE(s.dr[6] & 0x4000);
  e = m.step(10);
  EXPECT_EQ(e.vector, cpu::VecDB);
  // MOV SS at + 1 and the NOP at + 3 run as a pair, because a trap between them could find SS
  // changed and ESP not yet.
  EXPECT_EQ(s.eip, CodeAt + 4) << "no trap between MOV SS and the next instruction";
}

TEST(Breakpoints, ExecutionBreakpointFaultsUntilResumedWithRf) {
  Machine m;
  cpu::State& s = m.enter({0x90, 0x90, 0x90, 0x90}, 3);
  s.dr[1] = CodeAt + 2;
  // Execution breakpoints use type 0 and length 0, so the enable bit is all that is needed. They
  // hit before the instruction runs, unlike data breakpoints.
  s.dr[7] = 1u << 2;  // L1, execution, one byte
  cpu::Event e = m.step(10);
  EXPECT_EQ(e.stop, cpu::Stop::Exception);
  EXPECT_EQ(e.vector, cpu::VecDB);
  EXPECT_EQ(s.eip, CodeAt + 2) << "a fault: before the instruction";
  EXPECT_EQ(s.dr[6] & 0xF, 2u);
  // Without RF the same breakpoint would hit again at once and the program could not get past it.
  // The flag lasts for one instruction and is clear after the two NOPs.
  s.eflags |= cpu::FlagRF;  // as an IRET resuming the instruction sets it
  e = m.step(2);
  EXPECT_EQ(e.stop, cpu::Stop::Budget);
  EXPECT_EQ(s.eip, CodeAt + 4);
  EXPECT_FALSE(s.eflags & cpu::FlagRF);
}

TEST(CallGates, InnerLevelSwitchesStackAndCopiesParameters) {
  Machine m;
  // push 11h ; push 22h ; call far GateToRing1:0
  cpu::State& s = m.enter({0x6A, 0x11, 0x6A, 0x22, 0x9A, 0, 0, 0, 0, GateToRing1, 0}, 3);
  m.ram[GateTarget] = 0xCA;  // retf 8
  m.ram[GateTarget + 1] = 8;
  m.ram[GateTarget + 2] = 0;
  cpu::Event e = m.step(3);
  ASSERT_EQ(e.stop, cpu::Stop::Budget);
  EXPECT_EQ(s.cpl, 1);
  EXPECT_EQ(s.seg[cpu::SegCS].sel, Code1);
  EXPECT_EQ(s.seg[cpu::SegSS].sel, Data1);
  EXPECT_EQ(s.eip, GateTarget);
  // Six dwords: return EIP and CS, two parameters, then the caller's ESP and SS.
  const uint32_t sp = Ring1Stack - 24;
  EXPECT_EQ(s.r[cpu::ESP], sp);
  // Listed from the lowest address up. The parameters keep their order, with the last one pushed,
  // 0x22, nearest the return address. The return EIP is 2 + 2 + 7 = 11 bytes in, and the saved ESP
  // is the value after both pushes.
  const uint32_t want[6] = {CodeAt + 11, Code3, 0x22, 0x11, StackTop - 8, Data3};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.get32(sp + 4 * i), want[i]) << "word " << i;
  // RETF 8 drops the parameters from both stacks. Ring 3 gets its saved ESP of StackTop - 8 plus
  // 8, which is StackTop.
  e = m.step(1);  // retf 8: back to ring 3, parameters dropped
  EXPECT_EQ(s.cpl, 3);
  EXPECT_EQ(s.eip, CodeAt + 11);
  EXPECT_EQ(s.r[cpu::ESP], StackTop);
  EXPECT_EQ(s.seg[cpu::SegSS].sel, Data3);
}

TEST(CallGates, ChecksAndRingZero) {
  Machine m;
  const std::vector<uint8_t> call_dpl0 = {0x9A, 0, 0, 0, 0, GateDpl0, 0};
  cpu::State& s = m.enter(call_dpl0, 3);
  cpu::Event e = m.step(1);
  EXPECT_EQ(e.vector, cpu::VecGP);
  // The gate itself is refused here, so the error code names the gate. In the JMP case at the end
  // the gate is accepted and its target fails, so there the code segment is named.
  EXPECT_EQ(e.error, GateDpl0 & ~3u);
  EXPECT_EQ(s.eip, CodeAt);
  s = m.enter({0x9A, 0, 0, 0, 0, GateToRing0, 0}, 3);
  e = m.step(1);
  EXPECT_EQ(e.stop, cpu::Stop::Gate);
  // For a stop at a gate this is the selector as written in the instruction, RPL included, while a
  // fault's error code has the RPL removed. EIP and CPL are untouched, so the host sees the state
  // before the call.
  EXPECT_EQ(e.error, GateToRing0);
  EXPECT_EQ(s.eip, CodeAt);
  EXPECT_EQ(s.cpl, 3);
  s = m.enter({0x9A, 0, 0, 0, 0, GateSameLevel, 0}, 3);
  e = m.step(1);
  EXPECT_EQ(e.stop, cpu::Stop::Budget);
  EXPECT_EQ(s.eip, GateTarget);
  // A gate to the same level keeps the stack and pushes only CS and EIP, eight bytes.
  EXPECT_EQ(s.r[cpu::ESP], StackTop - 8);
  EXPECT_EQ(m.get32(StackTop - 8), CodeAt + 7);
  // A JMP through a gate to a more privileged level is refused.
  s = m.enter({0xEA, 0, 0, 0, 0, GateToRing1, 0}, 3);
  e = m.step(1);
  EXPECT_EQ(e.vector, cpu::VecGP);
  EXPECT_EQ(e.error, Code1 & ~3u);
}

TEST(Ring0Return, IretFrameToRing3AndToV86) {
  Machine m;
  cpu::State& s = m.enter({0x90}, 1);
  m.ram[CodeAt + 0x10] = 0x90;
  s.seg[cpu::SegDS] = cpu::Segment{Data1, 0xB3 | cpu::AttrDB | cpu::AttrG, 0, 0xFFFFFFFFu};
  // The host's IRET frame in stack order: EIP, CS, EFLAGS, ESP, SS. It is passed as an array
  // because ring 0 runs outside the emulated CPU.
  const uint32_t to_ring3[5] = {CodeAt + 0x10, Code3, 0x202, 0x170000, Data3};
  cpu::Fault f = cpu::iret_from_ring0(m.c, to_ring3);
  // A vector of 0xFF stands for no fault in the results of these calls.
  EXPECT_EQ(f.vector, 0xFF);
  EXPECT_EQ(s.cpl, 3);
  EXPECT_EQ(s.eip, CodeAt + 0x10);
  EXPECT_EQ(s.r[cpu::ESP], 0x170000u);
  EXPECT_TRUE(s.eflags & cpu::FlagIF);
  EXPECT_EQ(s.seg[cpu::SegDS].sel, 0) << "ring-1 data is not usable at ring 3";
  EXPECT_EQ(cpu::run(m.c, s.icount + 1).stop, cpu::Stop::Budget) << "runs at ring 3";

  // CS names a data segment, so the return must fail before anything is committed. EIP is still
  // CodeAt + 0x11, where the NOP run just before had left it.
  const uint32_t bad_cs[5] = {CodeAt, Data3, 0x202, 0x170000, Data3};
  f = cpu::iret_from_ring0(m.c, bad_cs);
  EXPECT_EQ(f.vector, cpu::VecGP);
  EXPECT_EQ(f.error, Data3 & ~3u);
  EXPECT_EQ(s.eip, CodeAt + 0x11) << "state unchanged";

  // VM is set in the flags, 0x20202, which makes the frame nine dwords long: after SS follow ES,
  // DS, FS and GS. CS 0x1234 is then a paragraph number and gives the base 0x12340.
  const uint32_t to_v86[9] = {0x100, 0x1234, 0x20202, 0xFFFE, 0x2000, 0x3000, 0x4000, 0, 0};
  f = cpu::iret_from_ring0(m.c, to_v86);
  EXPECT_EQ(f.vector, 0xFF);
  EXPECT_TRUE(s.eflags & cpu::FlagVM);
  EXPECT_EQ(s.cpl, 3);
  EXPECT_EQ(s.seg[cpu::SegCS].base, 0x12340u);
  EXPECT_EQ(s.seg[cpu::SegDS].sel, 0x4000);
  EXPECT_EQ(s.seg[cpu::SegES].sel, 0x3000);

  // Back from virtual-8086 mode to a protected-mode frame: VM goes.
  f = cpu::iret_from_ring0(m.c, to_ring3);
  EXPECT_EQ(f.vector, 0xFF);
  EXPECT_FALSE(s.eflags & cpu::FlagVM);
  EXPECT_EQ(s.seg[cpu::SegCS].sel, Code3);

  s = m.enter({0x90}, 3);
  // The host can load a data segment under the same rules as guest code, with the outcome returned
  // as a value. The failing call that follows reports #NP and does not raise it in the guest.
  EXPECT_EQ(cpu::load_data_segment(m.c, cpu::SegES, Data3).vector, 0xFF);
  EXPECT_EQ(cpu::load_data_segment(m.c, cpu::SegES, Absent3).vector, cpu::VecNP);
  EXPECT_EQ(s.cpl, 3);
}

TEST(Ring0Return, EntriesFilledAtAnInnerLevelDoNotServeRingThree) {
  // Ring 1 reads and writes a supervisor page, which fills its TLB entry
  // with supervisor rights; after the host's return to ring 3 the same
  // page faults for a read and for a write.
  const struct {
    // The opcode of the ring 3 access. The operand byte is 0x18 in both cases, which selects EBX
    // and [EAX].
    uint8_t modrm_op;
    uint32_t error;
  } cases[] = {{0x8B, 5}, {0x89, 7}};  // MOV EBX,[EAX] / MOV [EAX],EBX
  for (const auto& k : cases) {
    SCOPED_TRACE(k.error);
    Machine m;
    cpu::State& s = m.enter({0x8B, 0x18, 0x89, 0x18}, 1);
    // DS gets a DPL 3 segment in advance. A ring 1 segment would be nulled by the return to ring
    // 3, and the access would then fail with #GP and never reach the paging check.
    s.seg[cpu::SegDS] = cpu::Segment{Data3, 0xF3 | cpu::AttrDB | cpu::AttrG, 0, 0xFFFFFFFFu};
    s.r[cpu::EAX] = PageSuper;
    // Both a read and a write are done at ring 1, so the cached translation has been used for
    // either kind of access before the level changes.
    ASSERT_EQ(m.step(2).stop, cpu::Stop::Budget);
    m.ram[CodeAt + 0x10] = k.modrm_op;
    m.ram[CodeAt + 0x11] = 0x18;
    const uint32_t to_ring3[5] = {CodeAt + 0x10, Code3, 0x202, 0x170000, Data3};
    ASSERT_EQ(cpu::iret_from_ring0(m.c, to_ring3).vector, 0xFF);
    const cpu::Event e = m.step(1);
    EXPECT_EQ(e.stop, cpu::Stop::Exception);
    EXPECT_EQ(e.vector, cpu::VecPF);
    // 5 is a user read of a present page and 7 a user write. The present bit shows that rights
    // were refused and not that the page was missing.
    EXPECT_EQ(e.error, k.error);
    EXPECT_EQ(s.cr2, PageSuper);
  }
}

TEST(GateDelivery, IntoRingOneHandlers) {
  Machine m;
  // INT 30h from ring 3 through an interrupt gate (DPL 3) to a ring-1 handler.
  cpu::State& s = m.enter({0xCD, 0x30}, 3);
  s.eflags |= cpu::FlagIF;
  // DPL 3 lets ring 3 use INT 30h, and the target selector decides the level of the handler. Ring
  // 1 is delivered inside the CPU, while the last case below with Code0 is left to the host.
  m.gate(0x30, 3, true, Code1, GateTarget);
  m.ram[GateTarget] = 0x90;
  cpu::Event e = m.step(1);
  EXPECT_EQ(e.stop, cpu::Stop::Budget) << "delivered, not stopped";
  EXPECT_EQ(s.cpl, 1);
  EXPECT_EQ(s.eip, GateTarget);
  EXPECT_EQ(s.seg[cpu::SegSS].sel, Data1);
  EXPECT_FALSE(s.eflags & cpu::FlagIF);
  uint32_t sp = s.r[cpu::ESP];
  // Five dwords and no error code: EIP, CS, EFLAGS, ESP, SS. The saved EFLAGS still has IF set,
  // although the interrupt gate clears it for the handler.
  EXPECT_EQ(sp, Ring1Stack - 20);
  const uint32_t frame[5] = {CodeAt + 2, Code3, 0x202, StackTop, Data3};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(m.get32(sp + 4 * i), frame[i]) << "word " << i;
  // A #GP at ring 3 (CLI) through a ring-1 gate: the error code on top.
  s = m.enter({0xFA}, 3);
  // DPL 0 does not stop a processor fault from using the gate, since that check applies to INT n
  // alone.
  m.gate(cpu::VecGP, 0, true, Code1, GateTarget);
  e = m.step(1);
  EXPECT_EQ(s.cpl, 1);
  EXPECT_EQ(m.get32(s.r[cpu::ESP]), 0u);
  EXPECT_EQ(m.get32(s.r[cpu::ESP] + 4), CodeAt) << "a fault: the faulting instruction";
  // A gate to ring 0 stops for the host.
  s = m.enter({0xFA}, 3);
  m.gate(cpu::VecGP, 0, true, Code0, GateTarget);
  e = m.step(1);
  EXPECT_EQ(e.stop, cpu::Stop::Exception);
  EXPECT_EQ(e.vector, cpu::VecGP);
  EXPECT_EQ(s.cpl, 3);
}

TEST(GateDelivery, AHandlerThatFaultsAtOnceStillEndsAtTheCount) {
  Machine m;
  // HLT at ring 3 faults (#GP) into a ring-3 handler that is the same HLT:
  // every fault ends its instruction, so run() returns at the count.
  cpu::State& s = m.enter({0xF4}, 3);
  // The handler is the faulting instruction itself, so no instruction ever completes. If faults
  // did not count, run() would never reach its limit.
  m.gate(cpu::VecGP, 3, true, Code3, CodeAt);
  const uint64_t start = s.icount;
  cpu::Event e = m.step(100);
  EXPECT_EQ(e.stop, cpu::Stop::Budget);
  EXPECT_EQ(s.icount, start + 100);
  EXPECT_EQ(s.eip, CodeAt);
  // Each fault at the same level pushes EIP, CS, EFLAGS and the error code, 16 bytes, so the stack
  // ends 1600 bytes lower. That still lies in ordinary mapped memory.
  EXPECT_EQ(s.r[cpu::ESP], StackTop - 100 * 16) << "one frame with its error code per fault";
}

TEST(PhysicalMemory, FramesOutsideTheBusAreNotReachable) {
  Machine m;
  // A user page mapped to a frame past the bus's frames: reads all ones,
  // writes go nowhere, host memory beyond the frames is never touched.
  const uint32_t page = 0x206000;
  // The entry is present, writable and user, so the walk succeeds and only the frame number is out
  // of range. No page fault is expected, just an access that finds no memory.
  m.put32(PtAt + (page >> 12) * 4, 0x7FFFF000 | 7);
  cpu::State& s = m.enter({0x89, 0x18, 0x8B, 0x10}, 3);  // mov [eax],ebx ; mov edx,[eax]
  s.r[cpu::EAX] = page + 0x10;
  s.r[cpu::EBX] = 0x12345678;
  cpu::Event e = m.step(2);
  EXPECT_EQ(e.stop, cpu::Stop::Budget);
  EXPECT_EQ(s.r[cpu::EDX], 0xFFFFFFFFu);
  uint32_t v = 0;
  EXPECT_FALSE(cpu::read_physical(m.c, 0x7FFFF010, &v, 4));
  // The last two bytes of RAM are valid and the next two are not. A four-byte write has to be
  // checked as a whole before the first byte is stored.
  m.ram[RamSize - 2] = 0xAA;
  EXPECT_FALSE(cpu::write_physical(m.c, RamSize - 2, &v, 4)) << "a copy running off the last frame";
  EXPECT_EQ(m.ram[RamSize - 2], 0xAA) << "and nothing of it written";
  // The last argument asks for a user-mode access. The same call is allowed on the user page and
  // refused on the supervisor page, even though both are present.
  EXPECT_TRUE(cpu::read_linear(m.c, PageUserRw, &v, 4, true));
  EXPECT_FALSE(cpu::read_linear(m.c, PageSuper, &v, 4, true)) << "user access to a supervisor page";
}

TEST(PhysicalMemory, A20GateWrapsAtOneMegabyte) {
  Machine m;
  // Real mode with flat caches: mov al,[ebx] run twice around the switch.
  cpu::State& s = m.enter({0x8A, 0x03}, 0, false);
  s.cr0 = cpu::Cr0ET;
  // 0x100010 has bit 20 set. With the gate closed that bit is forced to zero and the address
  // becomes 0x10, so the two marker bytes below tell which one was read.
  s.r[cpu::EBX] = 0x100010;
  m.ram[0x10] = 0x11;
  m.ram[0x100010] = 0x22;
  EXPECT_TRUE(cpu::a20(m.c)) << "open from the start";
  m.step(1);
  EXPECT_EQ(s.r[cpu::EAX] & 0xFF, 0x22u);
  cpu::set_a20(m.c, false);
  EXPECT_FALSE(cpu::a20(m.c));
  s.eip = CodeAt & ~(1u << 20);  // the code itself wraps too
  // CodeAt without bit 20 is address 0, so the two-byte program is copied there to be fetched
  // again with the gate closed.
  std::memcpy(&m.ram[s.eip], &m.ram[CodeAt], 2);
  m.step(1);
  EXPECT_EQ(s.r[cpu::EAX] & 0xFF, 0x11u) << "wrapped, past a TLB entry of the open gate";
  uint8_t b = 0;
  EXPECT_TRUE(cpu::read_physical(m.c, 0x100010, &b, 1));
  EXPECT_EQ(b, 0x22) << "the bus's own view is not gated";
  // Paging: the walk and the frame are gated as well (code below 1 MiB).
  s = m.enter({0x90}, 3);
  s.eip = 0x8000;
  m.ram[0x8000] = 0x8B;  // mov eax,[ebx]
  m.ram[0x8001] = 0x03;
  cpu::set_a20(m.c, false);
  // 0x110000 with bit 20 cleared is 0x10000, the real page directory. The instruction can only run
  // if the table walk is gated too, and its data address then wraps from 0x100010 to 0x10.
  s.cr3 = PdAt + 0x100000;  // empty at 0x110000; wraps to the real directory
  s.r[cpu::EBX] = 0x100010;
  m.put32(0x10, 0x33333333);
  m.put32(0x100010, 0x44444444);
  cpu::Event e = m.step(1);
  EXPECT_EQ(e.stop, cpu::Stop::Budget);
  EXPECT_EQ(s.r[cpu::EAX], 0x33333333u);
  // Reopening the gate has to make cached translations stale as well. Nothing is flushed by hand
  // here, and the same load must now find the value above 1 MiB.
  cpu::set_a20(m.c, true);
  s.eip = 0x8000;
  s.cr3 = PdAt;
  e = m.step(1);
  EXPECT_EQ(s.r[cpu::EAX], 0x44444444u);
}

TEST(SelfModifyingCode, WritesReachTheNextInstructionAndLaterRuns) {
  Machine m;
  // mov byte [patch+1],42h ; patch: mov al,0 ; int 30h (stops: no IDT).
  // One decoded block holds all three; the write lands inside it.
  const uint32_t imm = CodeAt + 8;
  std::vector<uint8_t> code = {0xC6, 0x05, 0, 0, 0, 0, 0x42, 0xB0, 0x00, 0xCD, 0x30};
  // Fills in the address operand of the first instruction. That instruction is seven bytes long,
  // so the patched MOV starts at + 7 and its immediate is at + 8.
  std::memcpy(&code[2], &imm, 4);
  cpu::State& s = m.enter(code, 3);
  cpu::Event e = m.step(100);
  EXPECT_EQ(e.stop, cpu::Stop::SoftInt);
  EXPECT_EQ(s.r[cpu::EAX] & 0xFF, 0x42u) << "the write into the running block";
  // The same block again, its first instruction changed from outside.
  m.ram[CodeAt + 6] = 0x55;
  s.eip = CodeAt;
  e = m.step(100);
  EXPECT_EQ(e.stop, cpu::Stop::SoftInt);
  EXPECT_EQ(s.r[cpu::EAX] & 0xFF, 0x55u) << "a cached block is checked against memory";
}

TEST(Descriptors, LarLslVerrVerw) {
  Machine m;
  // lar eax,bx ; lsl ecx,bx ; verr bx ; (ZF results read through lahf)
  cpu::State& s = m.enter({0x0F, 0x02, 0xC3, 0x0F, 0x03, 0xCB}, 3);
  s.r[cpu::EBX] = Data3;
  m.step(2);
  // LAR returns the upper descriptor dword under a mask, here access byte F2 and flags C of the
  // flat data segment. LSL on the next line returns the limit in bytes, so 0xFFFFF pages become
  // 0xFFFFFFFF.
  EXPECT_EQ(s.r[cpu::EAX], 0x00CFF200u);
  EXPECT_EQ(s.r[cpu::ECX], 0xFFFFFFFFu);
  EXPECT_TRUE(s.eflags & cpu::FlagZF);
  s = m.enter({0x0F, 0x02, 0xC3}, 3);
  s.r[cpu::EBX] = Data0;  // DPL 0 is not visible from ring 3
  // A marker value: when the selector is not visible, LAR just clears ZF and must leave its
  // destination alone. It does not fault.
  s.r[cpu::EAX] = 0x1234;
  m.step(1);
  EXPECT_FALSE(s.eflags & cpu::FlagZF);
  EXPECT_EQ(s.r[cpu::EAX], 0x1234u);
  s = m.enter({0x0F, 0x00, 0xE3, 0x0F, 0x00, 0xEB}, 3);  // verr bx ; verw bx
  // Read-only data passes the read check and fails the write check, so ZF has to go from set to
  // clear between the two steps.
  s.r[cpu::EBX] = ReadOnly3;
  m.step(1);
  EXPECT_TRUE(s.eflags & cpu::FlagZF);
  m.step(1);
  EXPECT_FALSE(s.eflags & cpu::FlagZF);
}

}  // namespace
