// What no processor in this process can show: the x87's environment and
// state images in the real-address and protected-mode forms, CR0 EM, MP,
// TS and NE against waiting and non-waiting instructions, #MF at the next
// waiting instruction and the coprocessor-error stop, and faults in the
// middle of an operand leaving state and memory as they were.
#include "cpu/cpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t MemSize = 0x20000, CodeAt = 0x1000, DataAt = 0x3000;
constexpr uint32_t PageDir = 0x10000, PageTable = 0x11000, AbsentPage = 0x5000;

struct Machine {
  std::vector<uint8_t> ram = std::vector<uint8_t>(MemSize);
  std::vector<uint8_t*> frames;
  cpu::Cpu* c;
  Machine() {
    for (uint32_t a = 0; a < MemSize; a += 4096) frames.push_back(ram.data() + a);
    cpu::Bus bus{};
    bus.frames = frames.data();
    bus.frame_count = uint32_t(frames.size());
    c = cpu::create(bus);
  }
  ~Machine() { cpu::destroy(c); }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;
  cpu::State& s() { return cpu::state(c); }

  enum Mode { Real, V86, Protected16, Protected32, Paged32 };
  // Code at CodeAt; 32-bit forms at CPL 3 with no IDT (events stop run()).
  void start(Mode mode, std::initializer_list<uint8_t> code, uint32_t cr0_extra = 0) {
    std::copy(code.begin(), code.end(), ram.begin() + CodeAt);
    ram[CodeAt + code.size()] = 0xF4;  // HLT ends it
    cpu::X87 kept = s().x87;
    s() = cpu::State{};
    s().x87 = kept;
    if (mode == Real) {
      s().cr0 = cpu::Cr0ET | cr0_extra;
      for (int i = 0; i < 6; ++i) s().seg[i] = cpu::Segment{0, uint16_t(0x93 | (i == cpu::SegCS ? 0x08 : 0)), 0, 0xFFFF};
      s().idtr.limit = 0;  // no vector table: a fault stops at delivery
    } else if (mode == V86) {
      s().cr0 = cpu::Cr0PE | cpu::Cr0ET | cr0_extra;
      s().eflags = cpu::FlagVM | 2;
      s().cpl = 3;
      for (int i = 0; i < 6; ++i) cpu::load_segment_v86(s(), cpu::SegIndex(i), 0);
    } else {
      s().cr0 = cpu::Cr0PE | cpu::Cr0ET | cr0_extra | (mode == Paged32 ? cpu::Cr0PG : 0);
      s().cpl = 3;
      const uint16_t db = mode == Protected16 ? 0 : cpu::AttrDB;
      for (int i = 0; i < 6; ++i)
        s().seg[i] = cpu::Segment{uint16_t(i == cpu::SegCS ? 0x1B : 0x23),
                                  uint16_t(0xF3 | db | (i == cpu::SegCS ? 0x08 : 0)), 0, 0xFFFFF};
      s().cr3 = PageDir;
      uint32_t pde = PageTable | 7;
      std::memcpy(&ram[PageDir], &pde, 4);
      for (uint32_t p = 0; p < MemSize; p += 4096) {
        uint32_t pte = p == AbsentPage ? 0 : p | 7;
        std::memcpy(&ram[PageTable + p / 1024], &pte, 4);
      }
    }
    s().eip = CodeAt;
    s().r[cpu::ESP] = 0x8000;
    cpu::flush_tlb(c);
  }
  cpu::Event run() { return cpu::run(c, s().icount + 50); }
  bool at_end(const cpu::Event& e, size_t code_size) const {
    const cpu::State& st = cpu::state(c);
    const bool real = !(st.cr0 & cpu::Cr0PE);
    // Real mode halts past the HLT; at CPL 3 it is a #GP at it.
    return real ? e.stop == cpu::Stop::Halt && st.eip == CodeAt + code_size + 1
                : e.stop == cpu::Stop::Exception && e.vector == cpu::VecGP && st.eip == CodeAt + code_size;
  }
  uint16_t word(uint32_t at) const { return uint16_t(ram[at] | ram[at + 1] << 8); }
  uint32_t dword(uint32_t at) const {
    uint32_t v;
    std::memcpy(&v, &ram[at], 4);
    return v;
  }
};

constexpr uint16_t ZeroDividePending = cpu::FpZE | cpu::FpES | cpu::FpB;

// CR0 against FADD (waiting), FNSTSW AX (not waiting) and WAIT, with a
// zero-divide exception pending (unmasked).
TEST(X87Tables, Cr0AgainstWaitingNonWaitingAndWait) {
  enum Outcome { None, NM, MF, Stop };
  struct Insn {
    const char* name;
    std::initializer_list<uint8_t> bytes;
    bool esc, waits;
  };
  const Insn insns[] = {{"fadd", {0xD8, 0xC1}, true, true},
                        {"fnstsw ax", {0xDF, 0xE0}, true, false},
                        {"wait", {0x9B}, false, true}};
  for (const Insn& in : insns) {
    for (uint32_t bits = 0; bits < 16; ++bits) {
      const uint32_t cr0 = (bits & 1 ? cpu::Cr0EM : 0) | (bits & 2 ? cpu::Cr0MP : 0) | (bits & 4 ? cpu::Cr0TS : 0) |
                           (bits & 8 ? cpu::Cr0NE : 0);
      Outcome want = None;
      if (in.esc ? (cr0 & (cpu::Cr0EM | cpu::Cr0TS)) : (cr0 & cpu::Cr0MP) && (cr0 & cpu::Cr0TS)) want = NM;
      else if (in.waits) want = (cr0 & cpu::Cr0NE) ? MF : Stop;
      Machine m;
      m.s().x87.cw = 0x037B;
      m.s().x87.sw = ZeroDividePending;
      m.start(Machine::Protected32, in.bytes, cr0);
      const cpu::Event e = m.run();
      Outcome got = None;
      if (e.stop == cpu::Stop::FpuError) got = Stop;
      else if (e.stop == cpu::Stop::Exception && e.vector == cpu::VecNM) got = NM;
      else if (e.stop == cpu::Stop::Exception && e.vector == cpu::VecMF) got = MF;
      else EXPECT_TRUE(m.at_end(e, in.bytes.size())) << in.name << " cr0 " << cr0;
      EXPECT_EQ(got, want) << in.name << " cr0 " << std::hex << cr0;
      if (got != None) {
        EXPECT_EQ(m.s().eip, CodeAt) << in.name << ": at the instruction";
      }
      EXPECT_TRUE(cpu::state(m.c).cr0 & cpu::Cr0ET) << "ET reads 1";
    }
  }
}

// An unmasked zero divide is reported at the next waiting instruction with
// the pointers of the one that raised it; with NE clear run() stops there
// without running it, until an FNCLEX (as a PC's IRQ 13 handler does).
TEST(X87Tables, ErrorAtTheNextWaitingInstruction) {
  for (bool ne : {true, false}) {
    Machine m;
    // fldcw [DataAt]; fldz; fld1; fdiv st,st1; fld1; fnstenv [DataAt+0x10]
    m.ram[DataAt] = 0x7B;  // ZE unmasked
    m.ram[DataAt + 1] = 0x03;
    m.start(Machine::Protected32,
            {0xD9, 0x2D, 0x00, 0x30, 0, 0, 0xD9, 0xEE, 0xD9, 0xE8, 0xD8, 0xF1, 0xD9, 0xE8, 0xD9, 0x35, 0x10, 0x30, 0, 0},
            ne ? cpu::Cr0NE : 0);
    cpu::Event e = m.run();
    EXPECT_EQ(m.s().eip, CodeAt + 12u) << "at the second FLD1";
    if (ne) {
      EXPECT_EQ(e.stop, cpu::Stop::Exception);
      EXPECT_EQ(e.vector, cpu::VecMF);
    } else {
      EXPECT_EQ(e.stop, cpu::Stop::FpuError);
      const uint64_t count = m.s().icount;
      e = m.run();
      EXPECT_EQ(e.stop, cpu::Stop::FpuError) << "still pending";
      EXPECT_EQ(m.s().icount, count) << "the instruction does not run";
    }
    EXPECT_EQ((m.s().x87.sw >> 11) & 7, 6u) << "two registers: the FLD1 did not run";
    EXPECT_EQ(m.s().x87.sw & 0xFF, ZeroDividePending & 0xFF);
    // The handler's FNSTENV (not waiting) sees the divide's pointer and opcode.
    m.s().eip = CodeAt + 14;
    e = m.run();
    EXPECT_TRUE(m.at_end(e, 20));
    EXPECT_EQ(m.dword(DataAt + 0x10 + 12), CodeAt + 10) << "FIP: the FDIV";
    EXPECT_EQ(m.dword(DataAt + 0x10 + 16), 0x1Bu | 0x0F1u << 16) << "FCS and the opcode D8 F1";
    EXPECT_EQ(m.dword(DataAt + 0x10 + 20), 0u) << "FDP: FLDCW's operand does not count";
    EXPECT_EQ(m.s().x87.cw & 0x3F, 0x3F) << "FNSTENV masks every exception";
  }
}

struct Layout {
  const char* name;
  Machine::Mode mode;
  bool o32;
  unsigned env;
  // Offsets of cw, sw, tw, ip, the word after ip, dp, the word after dp.
  unsigned at[7];
};

// The images in each form: fields at their offsets, the tag word recomputed
// from the registers, and a round trip through FLDENV and FRSTOR.
TEST(X87Tables, EnvironmentAndStateLayouts) {
  const Layout layouts[] = {
      {"real 16", Machine::Real, false, 14, {0, 2, 4, 6, 8, 10, 12}},
      {"real 32", Machine::Real, true, 28, {0, 4, 8, 12, 16, 20, 24}},
      {"virtual-8086 16", Machine::V86, false, 14, {0, 2, 4, 6, 8, 10, 12}},
      {"virtual-8086 32", Machine::V86, true, 28, {0, 4, 8, 12, 16, 20, 24}},
      {"protected 16", Machine::Protected16, false, 14, {0, 2, 4, 6, 8, 10, 12}},
      {"protected 32", Machine::Protected32, true, 28, {0, 4, 8, 12, 16, 20, 24}},
  };
  for (const Layout& l : layouts) {
    Machine m;
    cpu::X87& x = m.s().x87;
    x.cw = 0x0B72;
    x.sw = uint16_t(5u << 11 | cpu::FpC3 | cpu::FpPE);
    x.st[5] = cpu::Fp80{0x8000000000000000ull, 0x3FFF};  // ST0 = 1: valid
    x.st[6] = cpu::Fp80{0, 0};                           // ST1 = 0: zero
    x.st[7] = cpu::Fp80{0x8000000000000000ull, 0x7FFF};  // ST2 = inf: special
    x.tw = 0x03FF;  // R5-R7 in use (stated valid: the image recomputes them), R0-R4 empty
    x.ip = 0x12345;
    x.cs = 0x1B;
    x.dp = 0x23456;
    x.ds = 0x23;
    x.opcode = 0x5EE;
    const bool pm = l.mode == Machine::Protected16 || l.mode == Machine::Protected32;  // else the real-address form
    const uint8_t p66 = l.o32 == (l.mode == Machine::Protected32) ? 0x90 : 0x66;  // operand size
    // fnsave [DataAt] then frstor [DataAt]; fnstenv [DataAt+0x100]
    const uint8_t ma = l.mode == Machine::Protected32 ? 0x05 : 0x06;  // [disp32] or [disp16]
    std::vector<uint8_t> code = {p66, 0xDD, uint8_t(0x30 | ma), 0x00, 0x30};
    if (ma == 0x05) code.insert(code.end(), {0, 0});
    m.start(l.mode, {});
    std::copy(code.begin(), code.end(), m.ram.begin() + CodeAt);
    m.ram[CodeAt + code.size()] = 0xF4;
    cpu::Event e = m.run();
    ASSERT_TRUE(m.at_end(e, code.size())) << l.name << " stop " << int(e.stop) << " vector " << int(e.vector) << " eip " << m.s().eip;
    const uint32_t b = DataAt;
    EXPECT_EQ(m.word(b + l.at[0]), 0x0B72) << l.name;
    EXPECT_EQ(m.word(b + l.at[1]), uint16_t(5u << 11 | cpu::FpC3 | cpu::FpPE)) << l.name;
    EXPECT_EQ(m.word(b + l.at[2]), 0x93FF) << l.name << ": R5 valid, R6 zero, R7 special, the rest empty";
    if (pm) {
      EXPECT_EQ(m.word(b + l.at[3]), 0x2345) << l.name;
      EXPECT_EQ(m.word(b + l.at[4]), 0x1B) << l.name;
      if (l.o32) {
        EXPECT_EQ(m.word(b + l.at[4] + 2), 0x5EE) << l.name << ": the opcode beside FCS";
      }
      EXPECT_EQ(m.word(b + l.at[5]), 0x3456) << l.name;
      EXPECT_EQ(m.word(b + l.at[6]), 0x23) << l.name;
    } else {
      EXPECT_EQ(m.word(b + l.at[3]), 0x2345) << l.name;
      if (l.o32) {
        EXPECT_EQ(m.dword(b + l.at[4]), 0x1u << 12 | 0x5EE) << l.name;
        EXPECT_EQ(m.dword(b + l.at[6]), 0x2u << 12) << l.name;
      } else {
        EXPECT_EQ(m.word(b + l.at[4]), 0x1u << 12 | 0x5EE) << l.name;
        EXPECT_EQ(m.word(b + l.at[6]), 0x2u << 12) << l.name;
      }
    }
    EXPECT_EQ(m.word(b + l.env + 8), 0x3FFF) << l.name << ": ST0 first";
    EXPECT_EQ(m.word(b + l.env + 18), 0) << l.name;
    EXPECT_EQ(m.word(b + l.env + 28), 0x7FFF) << l.name;
    EXPECT_EQ(x.cw, 0x037F) << l.name << ": FNSAVE initialises";
    EXPECT_EQ(x.tw, 0xFFFF) << l.name;
    // FRSTOR and FLDENV take it back.
    std::vector<uint8_t> back = {p66, 0xDD, uint8_t(0x20 | ma), 0x00, 0x30};
    if (ma == 0x05) back.insert(back.end(), {0, 0});
    back.insert(back.end(), {p66, 0xD9, uint8_t(0x30 | ma), 0x00, 0x31});
    if (ma == 0x05) back.insert(back.end(), {0, 0});
    back.insert(back.end(), {p66, 0xD9, uint8_t(0x20 | ma), 0x00, 0x31});
    if (ma == 0x05) back.insert(back.end(), {0, 0});
    std::copy(back.begin(), back.end(), m.ram.begin() + CodeAt);
    m.ram[CodeAt + back.size()] = 0xF4;
    m.s().eip = CodeAt;
    e = m.run();
    ASSERT_TRUE(m.at_end(e, back.size())) << l.name;
    EXPECT_EQ(x.cw, 0x0B72) << l.name;
    EXPECT_EQ(x.sw, uint16_t(5u << 11 | cpu::FpC3 | cpu::FpPE)) << l.name;
    EXPECT_EQ(x.tw, 0x93FF) << l.name;
    EXPECT_EQ(x.st[7].se, 0x7FFF) << l.name;
    const bool short_form = l.mode == Machine::Protected16;  // 16-bit offsets, no opcode
    EXPECT_EQ(x.ip, short_form ? 0x2345u : 0x12345u) << l.name;
    EXPECT_EQ(x.dp, short_form ? 0x3456u : 0x23456u) << l.name;
    EXPECT_EQ(x.opcode, short_form ? 0 : 0x5EE) << l.name;
  }
}

// An operand that reaches an absent page or beyond its segment faults
// before the coprocessor or memory changes: the instruction can restart.
TEST(X87Tables, FaultsInTheMiddleOfAnOperandChangeNothing) {
  struct Case {
    const char* name;
    std::initializer_list<uint8_t> code;  // ModRM [disp32]
    uint32_t at;
    bool limit;  // fault by the segment limit instead of the page
  };
  const Case cases[] = {
      {"fnsave across into an absent page", {0xDD, 0x35}, AbsentPage - 50, false},
      {"frstor across into an absent page", {0xDD, 0x25}, AbsentPage - 50, false},
      {"fnstenv across into an absent page", {0xD9, 0x35}, AbsentPage - 10, false},
      {"fldenv across into an absent page", {0xD9, 0x25}, AbsentPage - 10, false},
      {"fstp m80 across into an absent page", {0xDB, 0x3D}, AbsentPage - 6, false},
      {"fld m80 across into an absent page", {0xDB, 0x2D}, AbsentPage - 6, false},
      {"fnsave beyond the segment limit", {0xDD, 0x35}, 0xFFFFF - 50, true},
      {"fstp m64 beyond the segment limit", {0xDD, 0x1D}, 0xFFFFF - 4, true},
  };
  for (const Case& k : cases) {
    Machine m;
    m.s().x87.st[7] = cpu::Fp80{0xC000000000000000ull, 0x4000};
    m.s().x87.tw = 0x3FFF;
    m.s().x87.sw = uint16_t(7u << 11);
    m.s().x87.cw = 0x027F;
    std::vector<uint8_t> code(k.code);
    for (int i = 0; i < 4; ++i) code.push_back(uint8_t(k.at >> (8 * i)));
    m.start(Machine::Paged32, {});
    std::copy(code.begin(), code.end(), m.ram.begin() + CodeAt);
    std::memset(&m.ram[AbsentPage - 0x100], 0xA5, 0x100);
    const std::vector<uint8_t> before(m.ram.begin() + AbsentPage - 0x100, m.ram.begin() + AbsentPage);
    const cpu::X87 x0 = m.s().x87;
    const cpu::Event e = m.run();
    EXPECT_EQ(e.stop, cpu::Stop::Exception) << k.name;
    EXPECT_EQ(e.vector, k.limit ? cpu::VecGP : cpu::VecPF) << k.name;
    if (!k.limit) {
      EXPECT_EQ(e.cr2, AbsentPage) << k.name;
    }
    EXPECT_EQ(m.s().eip, CodeAt) << k.name;
    const cpu::X87& x = m.s().x87;
    EXPECT_EQ(x.cw, x0.cw) << k.name;
    EXPECT_EQ(x.sw, x0.sw) << k.name;
    EXPECT_EQ(x.tw, x0.tw) << k.name;
    EXPECT_EQ(x.st[7].sig, x0.st[7].sig) << k.name;
    EXPECT_EQ(x.ip, x0.ip) << k.name;
    EXPECT_TRUE(std::equal(before.begin(), before.end(), m.ram.begin() + AbsentPage - 0x100)) << k.name;
  }
}

// Alignment checks (CR0.AM, EFLAGS.AC, CPL 3): reals by their size, the
// 32-bit images by 4.
TEST(X87Tables, AlignmentChecks) {
  const struct {
    const char* name;
    uint8_t op, modrm;
    uint32_t at;
    bool faults;
  } cases[] = {
      {"fld m64 at 4 mod 8", 0xDD, 0x05, DataAt + 4, true},
      {"fld m64 at 8 mod 8", 0xDD, 0x05, DataAt + 8, false},
      {"fld m32 at 2 mod 4", 0xD9, 0x05, DataAt + 2, true},
      {"fnsave at 2 mod 4", 0xDD, 0x35, DataAt + 2, true},
      {"fnsave at 4 mod 8", 0xDD, 0x35, DataAt + 4, false},
  };
  for (const auto& k : cases) {
    Machine m;
    m.start(Machine::Protected32, {k.op, k.modrm, uint8_t(k.at), uint8_t(k.at >> 8), 0, 0}, cpu::Cr0AM);
    m.s().eflags |= cpu::FlagAC;
    const cpu::Event e = m.run();
    if (k.faults) {
      EXPECT_EQ(e.stop, cpu::Stop::Exception) << k.name;
      EXPECT_EQ(e.vector, cpu::VecAC) << k.name;
    } else {
      EXPECT_TRUE(m.at_end(e, 6)) << k.name;
    }
  }
}

// The accessors a host kernel offers: the status word and clearing its exceptions.
TEST(X87Tables, StatusWordAndClearExceptions) {
  cpu::State s{};
  EXPECT_EQ(s.x87.cw, 0x037F) << "a new state is FNINIT's";
  EXPECT_EQ(s.x87.tw, 0xFFFF);
  s.x87.sw = uint16_t(3u << 11 | cpu::FpC2 | ZeroDividePending | cpu::FpSF | cpu::FpIE);
  EXPECT_EQ(cpu::x87_status_word(s), s.x87.sw);
  cpu::x87_clear_exceptions(s);
  EXPECT_EQ(cpu::x87_status_word(s), uint16_t(3u << 11 | cpu::FpC2)) << "TOP and the condition codes stay";
}

}  // namespace
