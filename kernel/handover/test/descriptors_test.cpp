// Descriptors a virtual machine process places in its GDT and LDT.
#include <cstring>

#include "test/module_fixture.h"

#include "handover/descriptors.h"

namespace {

// Sends descriptor requests through the module's set calls and checks two things: the error
// returned, and what the test double's tables hold afterwards. The ldt() and gdt() helpers copy a
// request into g_req and pass its address, because the calls read it as user memory. Order matters
// for gates: one into selector 0x35 is refused until the emulator's ring-1 code stands there, so
// tests that need it run emulator_start() first. The later tests cover the window onto v_flags,
// the alias of the LDT itself and the table of saved descriptors.
constexpr u32 kUnmapped = 0xfff00000;  // the test double's unmapped user memory
constexpr u32 kEmEntry = 0xbf0021a0;

// The emulator's own descriptors as it places them at start-up.
constexpr dscr_req kEmCode = {0x35, 0, 0xbffff, 0xba, 0xc};
// Selectors 0x35 and 0x3d are LDT entries 6 and 7 at ring 1. Limit 0xbffff in 4 KB units ends at
// 0xbfffffff, the last byte below the kernel.
constexpr dscr_req kEmStack = {0x3d, 0, 0xbffff, 0xb3, 0xc};
// A gate travels in the ordinary request fields: base carries the target selector and the offset's
// upper half, limit the lower half. Target 0x35 with offset 0xbf0021a0 gives base 0xbf000035 and
// limit 0x21a0.
constexpr dscr_req gate(u32 selector, u32 target, u32 offset, u32 access = 0xec) {
  return dscr_req{selector, (offset & 0xffff0000u) | target, offset & 0xffff, access, 0};
}

u32 at(const void* p) { return u32(reinterpret_cast<uintptr_t>(p)); }

// Requests live in static memory: the test double takes the top of the address space (the stack) as unmapped.
dscr_req g_req;

class DescriptorTest : public ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    p = open_session(0);
  }
  void TearDown() override {
    _V_task_close(0);
    ModuleTest::TearDown();
  }
  int ldt(dscr_req r) {
    g_req = r;
    return _V_set_ldt_dscr(p, at(&g_req));
  }
  int gdt(dscr_req r) {
    g_req = r;
    return _V_set_gdt_dscr(p, at(&g_req));
  }
  // The code must precede the gate, which is checked against it. A failed ASSERT here leaves just
  // this helper, and the calling test runs on.
  void emulator_start() {
    ASSERT_EQ(ldt(kEmCode), 0);
    ASSERT_EQ(ldt(kEmStack), 0);
    ASSERT_EQ(ldt(gate(0x84, 0x35, kEmEntry)), 0);
  }
  vm86* p = nullptr;
};

TEST(DescriptorBuild, FieldsGoWhereTheProcessorReadsThem) {
  nxe_desc d = _V_build_dscr(dscr_req{0x1f, 0x12345678, 0xabcde, 0xf2, 0xc});
  // Limit 0xabcde is split into bcde in the first two bytes and a in the low half of byte 6, below
  // the flags c. The base lies in bytes 2 to 4 and 7.
  const u8 expect[8] = {0xde, 0xbc, 0x78, 0x56, 0x34, 0xf2, 0xca, 0x12};
  EXPECT_EQ(std::memcmp(&d, expect, 8), 0);
  nxe_desc g = _V_build_dscr(gate(0x84, 0x35, kEmEntry));
  EXPECT_EQ(g.low, 0x003521a0u);
  EXPECT_EQ(g.high, 0xbf00ec00u);
}

TEST_F(DescriptorTest, TheEmulatorsStartUpIsPlacedAndNamesItsCodeSelector) {
  EXPECT_EQ(ldt(gate(0x84, 0x35, kEmEntry)), EINVAL) << "no ring-1 code placed yet";
  emulator_start();
  EXPECT_EQ(p->v_ldt_emcs, 0x35);
  nxe_desc g = fake::ldt_entry(0x84);
  EXPECT_EQ(g.low, 0x003521a0u);
  EXPECT_EQ(g.high, 0xbf00ec00u);
  EXPECT_EQ(fake::ldt_entry(0x35).high, _V_build_dscr(kEmCode).high);
}

TEST_F(DescriptorTest, WhatTheLdtTakes) {
  emulator_start();
  // The range cases turn on the last byte reached: 0xbffff000 + 0xfff is 0xbfffffff and passes,
  // one more is 0xc0000000 and fails. Expand-down segments cover what lies above their limit, so a
  // 16-bit one with limit 0xffff covers nothing and may have any base. An entry with the present
  // bit clear is taken whatever its range. Offset 0xbf0221a0 fails because the low five bits of
  // 0xbf02, here 2, are the gate's parameter count.
  struct {
    const char* what;
    dscr_req r;
    int err;
  } cases[] = {
      {"guest data below the kernel", {0x1f, 0x12345678, 0xabcde, 0xf2, 0xc}, 0},
      {"last byte below the kernel", {0x47, 0xbffff000, 0xfff, 0xf2, 0x4}, 0},
      {"first byte of the kernel", {0x47, 0xbffff000, 0x1000, 0xf2, 0x4}, EINVAL},
      {"base in the kernel", {0x47, 0xc0000000, 0, 0xf2, 0x4}, EINVAL},
      {"flat 4 GB", {0x47, 0, 0xfffff, 0xf2, 0xc}, EINVAL},
      {"wraps past 4 GB", {0x47, 0xfffff000, 0x2000, 0xf2, 0x4}, EINVAL},
      {"guest code at ring 2", {0x4f, 0x10000, 0xffff, 0xda, 0x4}, 0},
      {"expand-down 32-bit reaches the top", {0x47, 0, 0xfff, 0xf6, 0x4}, EINVAL},
      {"expand-down 16-bit", {0x47, 0x1000, 0xfff, 0xf6, 0}, 0},
      {"expand-down with nothing above its limit", {0x47, 0xf0000000, 0xffff, 0xf6, 0}, 0},
      {"empty entry", {0x47, 0, 0, 0, 0}, 0},
      {"not present", {0x47, 0xc0000000, 0xfffff, 0x72, 0xc}, 0},
      {"TSS", {0x47, 0x1000, 0x67, 0x89, 0}, EINVAL},
      {"LDT", {0x47, 0x1000, 0xfff, 0x82, 0}, EINVAL},
      {"task gate", gate(0x47, 0x35, kEmEntry, 0xe5), EINVAL},
      {"interrupt gate", gate(0x47, 0x35, kEmEntry, 0xee), EINVAL},
      {"trap gate", gate(0x47, 0x35, kEmEntry, 0xef), EINVAL},
      {"16-bit call gate", gate(0x47, 0x35, kEmEntry, 0xe4), EINVAL},
      {"gate to the kernel's code", gate(0x47, 0x10, kEmEntry), EINVAL},
      {"gate to the emulator's stack", gate(0x47, 0x3d, kEmEntry), EINVAL},
      {"gate outside the emulator", gate(0x47, 0x35, 0x00401000), EINVAL},
      {"gate copying parameters", gate(0x47, 0x35, 0xbf0221a0), EINVAL},
      {"second gate into the emulator", gate(0x8c, 0x37, kEmEntry), 0},
      {"emulator code again", kEmCode, 0},
      {"emulator code at ring 0", {0x35, 0, 0xbffff, 0x9a, 0xc}, EINVAL},
      {"emulator code as data", {0x35, 0, 0xbffff, 0xb2, 0xc}, EINVAL},
      {"emulator code cleared", {0x35, 0, 0, 0, 0}, EINVAL},
  };
  for (const auto& c : cases) {
    // The cases share one table and selector 0x47 recurs, so the old entry is read just before
    // each request. A refusal must leave exactly that entry.
    nxe_desc before = fake::ldt_entry(c.r.selector);
    EXPECT_EQ(ldt(c.r), c.err) << c.what;
    nxe_desc now = fake::ldt_entry(c.r.selector), built = _V_build_dscr(c.r);
    const nxe_desc& expect = c.err ? before : built;
    EXPECT_TRUE(now.low == expect.low && now.high == expect.high) << c.what;
  }
  EXPECT_EQ(p->v_ldt_emcs, 0x35);
}

TEST_F(DescriptorTest, WhatTheGdtTakes) {
  emulator_start();
  EXPECT_EQ(gdt({0x1013, 0, 0xbffff, 0xfa, 0xc}), 0);
  // The privilege bits are not part of the index: request 0x1013 lands in the entry at 0x1010.
  EXPECT_EQ(fake::gdt_entry(0x1010).high, _V_build_dscr({0x1013, 0, 0xbffff, 0xfa, 0xc}).high);
  EXPECT_EQ(gdt({0x101b, 0, 0xfffff, 0xf2, 0xc}), EINVAL) << "flat 4 GB";
  EXPECT_EQ(gdt(gate(0x1023, 0x35, kEmEntry)), EINVAL) << "gates only in the LDT";
  EXPECT_EQ(gdt({0x35, 0, 0, 0, 0}), 0) << "the emulator's selector is an LDT one";
  EXPECT_EQ(fake::gdt_entry(0x1020).high, 0u);
}

TEST_F(DescriptorTest, OnlyTheFlagsWindowReachesTheKernel) {
  // The double now reports v_flags at 0xc0001000. Limit 3 covers exactly its four bytes, and
  // access 0xb0 is read-only data at ring 1; each refused case changes one of these properties.
  fake::set_kernel_linear(&p->v_flags, 0xc0001000);
  struct {
    const char* what;
    dscr_req r;
    int err;
  } cases[] = {
      {"read-only window", {0x8d, 0xc0001000, 3, 0xb0, 0x4}, 0},
      {"writable window", {0x8d, 0xc0001000, 3, 0xb2, 0x4}, EINVAL},
      {"past the word", {0x8d, 0xc0001000, 4, 0xb0, 0x4}, EINVAL},
      {"page granular", {0x8d, 0xc0001000, 0, 0xb0, 0xc}, EINVAL},
      {"at ring 0", {0x8d, 0xc0001000, 3, 0x90, 0x4}, EINVAL},
      {"beside the word", {0x8d, 0xc0001004, 3, 0xb0, 0x4}, EINVAL},
      {"code over the word", {0x8d, 0xc0001000, 3, 0xba, 0x4}, EINVAL},
  };
  for (const auto& c : cases) EXPECT_EQ(ldt(c.r), c.err) << c.what;
}

TEST_F(DescriptorTest, UnreadableRequests) {
  EXPECT_EQ(_V_set_ldt_dscr(p, kUnmapped), EFAULT);
  EXPECT_EQ(_V_set_gdt_dscr(p, kUnmapped), EFAULT);
}

TEST_F(DescriptorTest, MakeLdtDescriptor) {
  constexpr u32 kLdt = 0xc0123000;  // the LDT's linear address, as the kernel reports it
  // The flag is a global of the module, so it is put back at the end for the tests that follow.
  const int aflag = _V_ldt_aflag;
  _V_ldt_aflag = 0;
  fake::set_ldt_base(kLdt);
  EXPECT_EQ(_V_make_ldtdscr(p, 0x75), EACCES);
  _V_ldt_aflag = 1;
  fake::set_ldt_base(0);
  EXPECT_EQ(_V_make_ldtdscr(p, 0x75), ENXIO);
  fake::set_ldt_base(kLdt);
  // An LDT holds at most 64 KB, and 0x10075 would lie at offset 0x10070.
  EXPECT_EQ(_V_make_ldtdscr(p, 0x10075), EINVAL) << "past the LDT";
  ASSERT_EQ(ldt(kEmCode), 0);
  EXPECT_EQ(_V_make_ldtdscr(p, 0x35), EINVAL) << "over the emulator's code";
  EXPECT_EQ(fake::ldt_entry(0x35).high, _V_build_dscr(kEmCode).high);
  EXPECT_EQ(_V_make_ldtdscr(p, 0x75), 0);
  nxe_desc expect = _V_build_dscr({0x75, kLdt, 0xffff, 0xb2, 0x4});
  EXPECT_EQ(fake::ldt_entry(0x75).low, expect.low);
  EXPECT_EQ(fake::ldt_entry(0x75).high, expect.high);
  _V_ldt_aflag = aflag;
}

TEST_F(DescriptorTest, SavedUserDescriptors) {
  vm86_desc d{0x1234, 0x5678};
  EXPECT_EQ(_V_save_udscr(p, &d, 0x0f, 2), EINVAL);
  EXPECT_EQ(p->v_savedscr_flags, 0u) << "another kind changes nothing";
  EXPECT_EQ(_V_save_udscr(p, &d, 0x0f, 1), 0);
  EXPECT_EQ(p->v_savedscr_flags & 1, 1u);
  vm86_desc other{1, 2};
  EXPECT_EQ(_V_save_udscr(p, &other, 0x0f, 1), 0);
  EXPECT_EQ(p->v_savedscr[0].low, 0x1234u) << "the same selector twice changes nothing";
  EXPECT_EQ(p->v_savedsel[1].in_use, 0);
  // Fifteen more selectors, 0x17 to 0x87, fill slots 1 to 15. A new one then gets ENOSPC, while
  // 0x17 still gets 0, so the search for a saved selector must come before the test for room.
  for (u16 i = 1; i < 16; ++i) {
    vm86_desc e{i, 0};
    ASSERT_EQ(_V_save_udscr(p, &e, u16(0x0f + 8 * i), 1), 0) << i;
  }
  EXPECT_EQ(p->v_savedsel[15].sel, 0x0f + 8 * 15);
  EXPECT_EQ(p->v_savedscr[15].low, 15u);
  EXPECT_EQ(_V_save_udscr(p, &d, 0x200, 1), ENOSPC) << "the seventeenth selector";
  EXPECT_EQ(_V_save_udscr(p, &d, 0x17, 1), 0) << "a saved one still answers 0";
}

}  // namespace
