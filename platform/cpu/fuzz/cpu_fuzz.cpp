// Fuzz target: random instruction bytes on a small machine in real mode,
// virtual-8086 mode or flat 32-bit protected mode with paging at CPL 3, for a
// bounded number of instructions. Every outcome is a guest event; the host
// side plays ring 0 by returning past the event, as a kernel skipping the
// instruction would.
//   input: mode, options, then the code bytes, which also land in the data
//   page; their first 32 bytes are also the eight general registers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "cpu/cpu.h"

namespace {

constexpr uint32_t RamSize = 0x40000;  // 64 frames
constexpr uint32_t GdtAt = 0x1000, IdtAt = 0x2000, TssAt = 0x3000;
constexpr uint32_t PdAt = 0x10000, PtAt = 0x11000;
constexpr uint32_t CodeAt = 0x20000, DataAt = 0x30000, StackTop = 0x3F000;
constexpr uint16_t Code3 = 0x1B, Data3 = 0x23, TssSel = 0x28;
constexpr uint64_t InstructionBudget = 1000;
constexpr unsigned MaxEvents = 32;
constexpr size_t HeaderSize = 2;

enum Mode : uint8_t { Real, V86, Protected, ModeCount };
enum Option : uint8_t {
  OptIdt = 1,       // an IDT whose gates lead to ring 3 (else every event stops)
  OptA20Off = 2,    // addresses wrap at 1 MiB
  OptAlignment = 4, // CR0.AM with EFLAGS.AC
  OptTrap = 8,      // single step
  OptIopl3 = 16,    // IOPL 3
  OptBreakpoint = 32,  // DR7 data breakpoint on the data page
};

struct Machine {
  std::vector<uint8_t> ram = std::vector<uint8_t>(RamSize);
  std::vector<uint8_t *> frames;
  cpu::Cpu *c = nullptr;

  static uint32_t io_in(void *, uint16_t port, unsigned) { return port * 0x01010101u; }
  static void io_out(void *, uint16_t, unsigned, uint32_t) {}

  Machine() {
    for (uint32_t a = 0; a < RamSize; a += 4096) frames.push_back(ram.data() + a);
    cpu::Bus bus{};
    bus.frames = frames.data();
    bus.frame_count = static_cast<uint32_t>(frames.size());
    bus.io_in = io_in;
    bus.io_out = io_out;
    c = cpu::create(bus);
  }
  ~Machine() { cpu::destroy(c); }
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  void put32(uint32_t a, uint32_t v) { std::memcpy(&ram[a], &v, 4); }
  void put64(uint32_t a, uint64_t v) { std::memcpy(&ram[a], &v, 8); }
};

uint64_t descriptor(uint32_t base, uint32_t limit, uint8_t access, uint8_t flags) {
  return (limit & 0xFFFF) | (uint64_t(base & 0xFFFFFF) << 16) | (uint64_t(access) << 40) |
         (uint64_t((limit >> 16) & 0xF) << 48) | (uint64_t(flags & 0xF) << 52) |
         (uint64_t(base >> 24) << 56);
}

// Descriptor tables, TSS and identity paging of the whole memory, user and
// writable: the tables lie in guest memory, where the code may rewrite them.
void build_tables(Machine &m, bool idt) {
  m.put64(GdtAt + 0x18, descriptor(0, 0xFFFFF, 0xFA, 0xC));
  m.put64(GdtAt + 0x20, descriptor(0, 0xFFFFF, 0xF2, 0xC));
  m.put64(GdtAt + 0x28, descriptor(TssAt, 0x68 + 0x2000 / 8, 0x89, 0x0));
  m.put32(TssAt + 0x04, StackTop - 0x800);  // ring-0 stack (never used here)
  m.put32(TssAt + 0x64, 0x68u << 16);       // I/O map: ports 0-0x1FFF, all allowed
  if (idt) {
    for (uint32_t v = 0; v < 256; v++) {
      const uint32_t off = CodeAt + v;
      m.put64(IdtAt + v * 8, (off & 0xFFFF) | (uint64_t(Code3) << 16) |
                                 (uint64_t(v & 1 ? 0xEF : 0xEE) << 40) |
                                 (uint64_t(off >> 16) << 48));
    }
  }
  m.put32(PdAt, PtAt | 7);
  for (uint32_t i = 0; i < RamSize / 4096; i++) m.put32(PtAt + i * 4, (i << 12) | 7);
}

void enter(Machine &m, Mode mode, uint8_t options, const uint8_t *regs, size_t regs_size) {
  cpu::State &s = cpu::state(m.c);
  s = cpu::State{};
  std::memcpy(s.r, regs, regs_size < sizeof s.r ? regs_size : sizeof s.r);
  s.eflags = 2 | cpu::FlagIF;
  if (options & OptTrap) s.eflags |= cpu::FlagTF;
  if (options & OptIopl3) s.eflags |= cpu::FlagIOPL;
  if (options & OptAlignment) {
    s.eflags |= cpu::FlagAC;
    s.cr0 |= cpu::Cr0AM;
  }
  if (options & OptBreakpoint) {
    s.dr[0] = DataAt;
    s.dr[7] = 0x000F0003;  // B0: read/write, 4 bytes
  }
  s.gdtr = cpu::TableReg{GdtAt, 0x2F};
  s.idtr = cpu::TableReg{IdtAt, options & OptIdt ? 0x7FFu : 0u};
  s.tr = cpu::Segment{TssSel, 0x8B, TssAt, 0x68 + 0x2000 / 8};
  switch (mode) {
    case Real:
      s.idtr = cpu::TableReg{0, 0x3FF};
      for (unsigned i = 0; i < 6; i++) cpu::load_segment_real(s, cpu::SegIndex(i), CodeAt >> 4);
      s.eip = 0;
      s.r[cpu::ESP] = 0xFFF0;
      break;
    case V86:
      s.cr0 |= cpu::Cr0PE | cpu::Cr0ET | cpu::Cr0PG;
      s.cr3 = PdAt;
      s.cpl = 3;
      s.eflags |= cpu::FlagVM;
      for (unsigned i = 0; i < 6; i++) cpu::load_segment_v86(s, cpu::SegIndex(i), CodeAt >> 4);
      s.eip = 0;
      s.r[cpu::ESP] = 0xFFF0;
      break;
    default:
      s.cr0 |= cpu::Cr0PE | cpu::Cr0ET | cpu::Cr0PG;
      s.cr3 = PdAt;
      s.cpl = 3;
      s.seg[cpu::SegCS] = cpu::Segment{Code3, 0xCFB, 0, 0xFFFFFFFF};
      for (cpu::SegIndex i : {cpu::SegES, cpu::SegSS, cpu::SegDS, cpu::SegFS, cpu::SegGS})
        s.seg[i] = cpu::Segment{Data3, 0xCF3, 0, 0xFFFFFFFF};
      s.eip = CodeAt;
      s.r[cpu::ESP] = StackTop;
      break;
  }
}

// Plays ring 0 for an event that would enter it: back to the guest past the
// faulting byte, through the CPU's own IRET helper. False when the guest
// cannot go on.
bool return_from_event(Machine &m, const cpu::Event &e) {
  cpu::State &s = cpu::state(m.c);
  if (e.stop == cpu::Stop::Exception && !(s.eflags & cpu::FlagVM) && !(s.cr0 & cpu::Cr0PE)) {
    return false;  // real mode delivers through its vector table; a stop here is final
  }
  uint32_t words[10];
  const unsigned n = cpu::ring0_frame(s, e, words);
  const unsigned skip = e.has_error ? 1 : 0;
  if (n < skip + 5) return false;
  uint32_t frame[9] = {};
  std::memcpy(frame, words + skip, (n - skip) * 4);
  if (e.stop == cpu::Stop::Exception || e.stop == cpu::Stop::Gate) frame[0] += 1;
  return cpu::iret_from_ring0(m.c, frame).vector == 0xFF;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < HeaderSize) return 0;
  static Machine m;
  const Mode mode = static_cast<Mode>(data[0] % ModeCount);
  const uint8_t options = data[1];
  const uint8_t *code = data + HeaderSize;
  const size_t code_size = size - HeaderSize;

  std::memset(m.ram.data(), 0, m.ram.size());
  if (mode != Real) build_tables(m, options & OptIdt);
  std::memcpy(&m.ram[CodeAt], code, code_size < 0x10000 ? code_size : 0x10000);
  std::memcpy(&m.ram[DataAt], code, code_size < 0x1000 ? code_size : 0x1000);
  cpu::set_a20(m.c, !(options & OptA20Off));
  enter(m, mode, options, code, code_size);
  cpu::flush_tlb(m.c);

  cpu::State &s = cpu::state(m.c);
  for (unsigned events = 0; events < MaxEvents && s.icount < InstructionBudget; events++) {
    const cpu::Event e = cpu::run(m.c, InstructionBudget);
    switch (e.stop) {
      case cpu::Stop::Exception:
      case cpu::Stop::SoftInt:
      case cpu::Stop::Gate:
        if (!return_from_event(m, e)) return 0;
        break;
      case cpu::Stop::FpuError:
        cpu::x87_clear_exceptions(s);
        break;
      case cpu::Stop::Halt:
      case cpu::Stop::Budget:
      case cpu::Stop::Request:
      case cpu::Stop::Shutdown:
        return 0;
      case cpu::Stop::Interrupt:
        cpu::set_irq(m.c, false);
        break;
    }
  }
  return 0;
}
