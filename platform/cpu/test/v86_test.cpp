// Virtual-8086 mode: the IOPL-sensitive instructions, the I/O permission
// bitmap, software interrupts and the ring-0 frame.
#include "cpu/cpu.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr uint32_t RamSize = 0x200000;
constexpr uint32_t TssAt = 0x180000;
constexpr uint32_t MapOffset = 0x68;
constexpr uint32_t MapBytes = 0x80;  // ports 0-0x3FF, then one byte of ones
constexpr uint16_t CodeSeg = 0x1000, CodeIp = 0x0100, StackSeg = 0x2000, StackSp = 0x1000;

struct Machine {
  std::vector<uint8_t> ram;
  std::vector<uint8_t*> frames;
  cpu::Cpu* c;
  std::vector<std::pair<uint16_t, unsigned>> ins, outs;

  static uint32_t io_in(void* ctx, uint16_t port, unsigned size) {
    static_cast<Machine*>(ctx)->ins.emplace_back(port, size);
    return 0x5A5A5A5Au;
  }
  static void io_out(void* ctx, uint16_t port, unsigned size, uint32_t) {
    static_cast<Machine*>(ctx)->outs.emplace_back(port, size);
  }

  Machine() : ram(RamSize) {
    for (uint32_t a = 0; a < RamSize; a += 4096) frames.push_back(ram.data() + a);
    cpu::Bus bus{};
    bus.frames = frames.data();
    bus.frame_count = uint32_t(frames.size());
    bus.ctx = this;
    bus.io_in = io_in;
    bus.io_out = io_out;
    c = cpu::create(bus);
    // TSS with an I/O bitmap: everything trapped except the ports below.
    std::memset(&ram[TssAt], 0, MapOffset);
    ram[TssAt + 0x66] = MapOffset;
    std::memset(&ram[TssAt + MapOffset], 0xFF, MapBytes + 1);
    for (uint16_t p : {0x60, 0x61, 0x40, 0x47, 0x48, 0x3F8, 0x3FF}) allow(p);
  }
  ~Machine() { cpu::destroy(c); }
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  void allow(uint16_t port) { ram[TssAt + MapOffset + port / 8] &= uint8_t(~(1u << (port % 8))); }

  cpu::State& v86(const std::vector<uint8_t>& code, unsigned iopl, uint32_t extra_flags = 0) {
    cpu::State& s = cpu::state(c);
    s = cpu::State{};
    s.cr0 = cpu::Cr0PE | cpu::Cr0ET;
    s.eflags = 2 | cpu::FlagVM | (iopl << 12) | extra_flags;
    s.cpl = 3;
    cpu::load_segment_v86(s, cpu::SegCS, CodeSeg);
    cpu::load_segment_v86(s, cpu::SegSS, StackSeg);
    cpu::load_segment_v86(s, cpu::SegDS, 0x3000);
    cpu::load_segment_v86(s, cpu::SegES, 0x4000);
    cpu::load_segment_v86(s, cpu::SegFS, 0x5000);
    cpu::load_segment_v86(s, cpu::SegGS, 0x6000);
    s.eip = CodeIp;
    s.r[cpu::ESP] = StackSp;
    s.tr = cpu::Segment{0x28, 0x8B, TssAt, MapOffset + MapBytes};
    s.gdtr = cpu::TableReg{0, 0xFF};
    s.idtr = cpu::TableReg{0, 0};  // no IDT: every event stops
    if (!code.empty()) std::memcpy(&ram[CodeSeg * 16 + CodeIp], code.data(), code.size());
    ins.clear();
    outs.clear();
    return s;
  }
  uint16_t stack_word(uint32_t sp) const {
    uint32_t a = StackSeg * 16 + sp;
    return uint16_t(ram[a] | (ram[a + 1] << 8));
  }
  void put_stack_word(uint32_t sp, uint16_t v) {
    uint32_t a = StackSeg * 16 + sp;
    ram[a] = uint8_t(v);
    ram[a + 1] = uint8_t(v >> 8);
  }
};

enum class Expect { Runs, Gp0, SoftInt };

struct Case {
  const char* what;
  std::vector<uint8_t> code;
  unsigned iopl;
  uint32_t edx;
  Expect expect;
  uint8_t vector;  // SoftInt
  unsigned length;  // bytes executed when it runs
};

const Case sensitive_cases[] = {
    {"CLI iopl 0", {0xFA}, 0, 0, Expect::Gp0, 0, 0},
    {"CLI iopl 3", {0xFA}, 3, 0, Expect::Runs, 0, 1},
    {"STI iopl 0", {0xFB}, 0, 0, Expect::Gp0, 0, 0},
    {"STI iopl 3", {0xFB}, 3, 0, Expect::Runs, 0, 1},
    {"PUSHF iopl 0", {0x9C}, 0, 0, Expect::Gp0, 0, 0},
    {"PUSHF iopl 3", {0x9C}, 3, 0, Expect::Runs, 0, 1},
    {"PUSHFD iopl 0", {0x66, 0x9C}, 0, 0, Expect::Gp0, 0, 0},
    {"POPF iopl 0", {0x9D}, 0, 0, Expect::Gp0, 0, 0},
    {"POPF iopl 3", {0x9D}, 3, 0, Expect::Runs, 0, 1},
    {"INT 21h iopl 0", {0xCD, 0x21}, 0, 0, Expect::Gp0, 0, 0},
    {"INT 21h iopl 3", {0xCD, 0x21}, 3, 0, Expect::SoftInt, 0x21, 2},
    {"INT3 iopl 0 (not sensitive)", {0xCC}, 0, 0, Expect::SoftInt, 3, 1},
    {"IRET iopl 0", {0xCF}, 0, 0, Expect::Gp0, 0, 0},
    {"IRET iopl 3", {0xCF}, 3, 0, Expect::Runs, 0, 0},
    {"HLT iopl 0", {0xF4}, 0, 0, Expect::Gp0, 0, 0},
    {"HLT iopl 3", {0xF4}, 3, 0, Expect::Gp0, 0, 0},
    {"LOCK prefix is not sensitive", {0xF0, 0x01, 0x07}, 0, 0, Expect::Runs, 0, 3},
    {"MOV CR0 is privileged", {0x0F, 0x20, 0xC0}, 3, 0, Expect::Gp0, 0, 0},
};

void PrintTo(const Case& k, std::ostream* os) { *os << k.what; }

class SensitiveTest : public ::testing::TestWithParam<Case> {};

TEST_P(SensitiveTest, Behaves) {
  const Case& k = GetParam();
  Machine m;
  cpu::State& s = m.v86(k.code, k.iopl);
  m.put_stack_word(StackSp, 0x0200);      // IRET/POPF: IP, or flags with IF
  m.put_stack_word(StackSp + 2, 0x1234);  // CS
  m.put_stack_word(StackSp + 4, 0x0200);  // FLAGS (IOPL 0 in the image)
  cpu::Event e = cpu::run(m.c, s.icount + 1);
  switch (k.expect) {
    case Expect::Gp0:
      EXPECT_EQ(e.stop, cpu::Stop::Exception);
      EXPECT_EQ(e.vector, cpu::VecGP);
      EXPECT_TRUE(e.has_error);
      EXPECT_EQ(e.error, 0u);
      EXPECT_EQ(s.eip, CodeIp);  // a fault: the instruction is not done
      EXPECT_EQ(s.r[cpu::ESP], StackSp);
      break;
    case Expect::SoftInt:
      EXPECT_EQ(e.stop, cpu::Stop::SoftInt);
      EXPECT_EQ(e.vector, k.vector);
      EXPECT_FALSE(e.has_error);
      EXPECT_EQ(s.eip, CodeIp + k.length);  // a trap: past the instruction
      break;
    case Expect::Runs:
      EXPECT_EQ(e.stop, cpu::Stop::Budget);
      if (k.code[0] == 0xCF) {
        EXPECT_EQ(s.eip, 0x0200u);
        EXPECT_EQ(s.seg[cpu::SegCS].sel, 0x1234);
        EXPECT_EQ(s.seg[cpu::SegCS].base, 0x12340u);
        EXPECT_EQ(s.r[cpu::ESP], StackSp + 6u);
        EXPECT_EQ((s.eflags >> 12) & 3, 3u) << "IRET in V86 keeps IOPL";
        EXPECT_TRUE(s.eflags & cpu::FlagVM);
      } else {
        EXPECT_EQ(s.eip, CodeIp + k.length);
      }
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(V86, SensitiveTest, ::testing::ValuesIn(sensitive_cases));

TEST(V86Flags, PushfPopfAtIopl3) {
  Machine m;
  cpu::State& s = m.v86({0x9C, 0x9D, 0x66, 0x9C}, 3, cpu::FlagIF | cpu::FlagCF);
  cpu::run(m.c, s.icount + 1);
  EXPECT_EQ(m.stack_word(StackSp - 2), 0x3203);  // IOPL 3, IF, CF, bit 1
  m.put_stack_word(StackSp - 2, 0x0002);          // POPF: IOPL 0, IF clear
  cpu::run(m.c, s.icount + 1);
  EXPECT_EQ((s.eflags >> 12) & 3, 3u) << "POPF in V86 cannot change IOPL";
  EXPECT_FALSE(s.eflags & cpu::FlagIF);
  EXPECT_TRUE(s.eflags & cpu::FlagVM);
  cpu::run(m.c, s.icount + 1);  // PUSHFD: VM and RF read as 0
  uint32_t image = m.stack_word(StackSp - 4) | (uint32_t(m.stack_word(StackSp - 2)) << 16);
  EXPECT_EQ(image & cpu::FlagVM, 0u);
  EXPECT_EQ(image & cpu::FlagIOPL, cpu::FlagIOPL);
}

struct IoCase {
  const char* what;
  std::vector<uint8_t> code;
  unsigned iopl;
  uint16_t dx;
  bool allowed;
  uint16_t port;
  unsigned size;
  bool out;
};

const IoCase io_cases[] = {
    {"IN AL,60h allowed", {0xE4, 0x60}, 0, 0, true, 0x60, 1, false},
    {"IN AL,21h denied", {0xE4, 0x21}, 0, 0, false, 0, 0, false},
    {"IN AL,21h denied at IOPL 3 too", {0xE4, 0x21}, 3, 0, false, 0, 0, false},
    {"IN AX,60h: both bits clear", {0xE5, 0x60}, 0, 0, true, 0x60, 2, false},
    {"IN AX,40h: second bit set", {0xE5, 0x40}, 0, 0, false, 0, 0, false},
    {"IN AX,47h: bits in two map bytes", {0xE5, 0x47}, 0, 0, true, 0x47, 2, false},
    {"IN EAX,60h: four bits", {0x66, 0xE5, 0x60}, 0, 0, false, 0, 0, false},
    {"IN AL,DX 3F8h allowed", {0xEC}, 0, 0x3F8, true, 0x3F8, 1, false},
    {"IN AL,DX 3FFh: last port of the map", {0xEC}, 0, 0x3FF, true, 0x3FF, 1, false},
    {"IN AX,DX 3FFh: runs past the map", {0xED}, 0, 0x3FF, false, 0, 0, false},
    {"IN AL,DX 400h: past the map's end", {0xEC}, 0, 0x400, false, 0, 0, false},
    {"IN AL,DX FFFFh: far past the end", {0xEC}, 3, 0xFFFF, false, 0, 0, false},
    {"OUT 61h,AL allowed", {0xE6, 0x61}, 0, 0, true, 0x61, 1, true},
    {"OUT DX,AL denied", {0xEE}, 3, 0x20, false, 0, 0, true},
    {"INSB allowed", {0x6C}, 0, 0x60, true, 0x60, 1, false},
    {"OUTSB denied", {0x6E}, 0, 0x21, false, 0, 0, true},
    {"REP OUTSW checked once per port", {0xF3, 0x6F}, 0, 0x40, false, 0, 0, true},
};

void PrintTo(const IoCase& k, std::ostream* os) { *os << k.what; }

class IoTest : public ::testing::TestWithParam<IoCase> {};

TEST_P(IoTest, BitmapDecides) {
  const IoCase& k = GetParam();
  Machine m;
  cpu::State& s = m.v86(k.code, k.iopl);
  s.r[cpu::EDX] = k.dx;
  s.r[cpu::ECX] = 2;
  cpu::Event e = cpu::run(m.c, s.icount + 1);
  if (k.allowed) {
    EXPECT_EQ(e.stop, cpu::Stop::Budget);
    const auto& log = k.out ? m.outs : m.ins;
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].first, k.port);
    EXPECT_EQ(log[0].second, k.size);
  } else {
    EXPECT_EQ(e.stop, cpu::Stop::Exception);
    EXPECT_EQ(e.vector, cpu::VecGP);
    EXPECT_EQ(e.error, 0u);
    EXPECT_EQ(s.eip, CodeIp);
    EXPECT_TRUE(m.ins.empty() && m.outs.empty()) << "a denied port is never touched";
  }
}

INSTANTIATE_TEST_SUITE_P(V86, IoTest, ::testing::ValuesIn(io_cases));

TEST(V86Frame, GeneralProtectionPushesSegmentsAndErrorCode) {
  Machine m;
  cpu::State& s = m.v86({0xFA}, 0);
  cpu::Event e = cpu::run(m.c, s.icount + 1);
  ASSERT_EQ(e.stop, cpu::Stop::Exception);
  uint32_t f[10];
  ASSERT_EQ(cpu::ring0_frame(s, e, f), 10u);
  const uint32_t want[10] = {0, CodeIp, CodeSeg, s.eflags, StackSp, StackSeg,
                             0x4000, 0x3000, 0x5000, 0x6000};
  for (int i = 0; i < 10; ++i) EXPECT_EQ(f[i], want[i]) << "word " << i;
  EXPECT_TRUE(f[3] & cpu::FlagVM);
}

TEST(V86Frame, SoftwareInterruptHasNoErrorCode) {
  Machine m;
  cpu::State& s = m.v86({0xCD, 0x10}, 3);
  cpu::Event e = cpu::run(m.c, s.icount + 1);
  ASSERT_EQ(e.stop, cpu::Stop::SoftInt);
  uint32_t f[10];
  ASSERT_EQ(cpu::ring0_frame(s, e, f), 9u);
  EXPECT_EQ(f[0], CodeIp + 2u);
  EXPECT_EQ(f[1], CodeSeg);
}

TEST(V86Limits, RunningPastOffsetFFFFFaults) {
  Machine m;
  cpu::State& s = m.v86({}, 3);
  m.ram[CodeSeg * 16 + 0xFFFF] = 0x90;  // NOP at the last offset
  s.eip = 0xFFFF;
  cpu::Event e = cpu::run(m.c, s.icount + 2);
  EXPECT_EQ(e.stop, cpu::Stop::Exception);
  EXPECT_EQ(e.vector, cpu::VecGP);
  EXPECT_EQ(s.eip, 0x10000u);
}

TEST(V86Limits, WordAtOffsetFFFF) {
  Machine m;
  // mov ax,[0FFFFh]: #GP(0); push with SP=1: #SS(0).
  cpu::State& s = m.v86({0xA1, 0xFF, 0xFF}, 3);
  cpu::Event e = cpu::run(m.c, s.icount + 1);
  EXPECT_EQ(e.vector, cpu::VecGP);
  s = m.v86({0x50}, 3);
  s.r[cpu::ESP] = 1;
  e = cpu::run(m.c, s.icount + 1);
  EXPECT_EQ(e.vector, cpu::VecSS);
  EXPECT_EQ(s.r[cpu::ESP], 1u);
}

}  // namespace
