// Runs the protected-mode fixture image (pm_fixture.asm) and compares the
// log it writes with the expected one.
#include "cpu/cpu.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr uint32_t RamSize = 0x400000, ImageAt = 0x100000;

uint32_t word(const std::vector<uint8_t>& ram, uint32_t at) {
  uint32_t v;
  std::memcpy(&v, &ram[at], 4);
  return v;
}

std::vector<uint16_t> ports_out;
void on_out(void*, uint16_t port, unsigned, uint32_t) { ports_out.push_back(port); }

TEST(PmFixture, RunsToItsEndWithTheExpectedLog) {
  std::vector<uint8_t> ram(RamSize);
  FILE* f = std::fopen(PM_FIXTURE_IMAGE, "rb");
  ASSERT_NE(f, nullptr) << PM_FIXTURE_IMAGE;
  size_t n = std::fread(&ram[ImageAt], 1, RamSize - ImageAt, f);
  std::fclose(f);
  ASSERT_GT(n, 0u);
  std::vector<uint8_t*> frames;
  for (uint32_t a = 0; a < RamSize; a += 4096) frames.push_back(ram.data() + a);
  cpu::Bus bus{};
  bus.frames = frames.data();
  bus.frame_count = uint32_t(frames.size());
  bus.io_out = on_out;
  cpu::Cpu* c = cpu::create(bus);
  cpu::State& s = cpu::state(c);
  // The image's header: GDT, IDT, TR, CR3, entry, stack, log.
  const uint32_t h = ImageAt;
  s.gdtr = cpu::TableReg{word(ram, h), word(ram, h + 4)};
  s.idtr = cpu::TableReg{word(ram, h + 8), word(ram, h + 12)};
  s.tr = cpu::Segment{uint16_t(word(ram, h + 16)), 0x8B, word(ram, h + 20), word(ram, h + 24)};
  s.cr3 = word(ram, h + 28);
  s.cr0 = cpu::Cr0PE | cpu::Cr0PG | cpu::Cr0ET;
  s.eip = word(ram, h + 32);
  s.r[cpu::ESP] = word(ram, h + 36);
  const uint32_t log = word(ram, h + 40);
  s.cpl = 1;
  s.eflags = 2;
  for (int i = 0; i < 6; ++i) {
    bool code = i == cpu::SegCS;
    s.seg[i] = cpu::Segment{uint16_t(code ? 0x09 : 0x11), uint16_t((code ? 0xBB : 0xB3) | 0xC00), 0,
                            0xFFFFFFFFu};
  }
  ports_out.clear();
  cpu::Event e = cpu::run(c, 10000);
  EXPECT_EQ(e.stop, cpu::Stop::SoftInt);
  EXPECT_EQ(e.vector, 0x40);
  EXPECT_EQ(s.cpl, 3);
  EXPECT_EQ(s.cr2, 0x300000u) << "the page fault's address";
  ASSERT_EQ(ports_out.size(), 1u);
  EXPECT_EQ(ports_out[0], 0x80);
  const uint32_t expected[] = {
      0x52310000,  // ring 1 start
      0x52330003,  // ring 3 after IRET
      0x0D000000, 0, 0,      // #GP(0) at the IN (its address checked below)
      0x0E000000, 4,         // #PF: user read, not present
      0xC0DE0001,            // the read retried on the mapped page
      0x47000001,            // through the call gate at ring 1
      0x454E4400,            // back at ring 3
  };
  const size_t count = sizeof expected / sizeof expected[0];
  for (size_t i = 0; i < count; ++i) {
    uint32_t got = word(ram, log + uint32_t(4 * i));
    if (i == 4) {
      ASSERT_LT(got, RamSize);
      EXPECT_EQ(ram[got], 0xE4) << "the #GP points at IN AL,81h";
      continue;
    }
    EXPECT_EQ(got, expected[i]) << "log word " << i;
  }
  EXPECT_EQ(word(ram, log + uint32_t(4 * count)), 0u) << "nothing more in the log";
  cpu::destroy(c);
}

}  // namespace
