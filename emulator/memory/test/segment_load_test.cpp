// Segment loads with the protected-mode rules (emLoadSR and CS from a
// descriptor), real-mode and virtual-8086 loads by value, pushes and pops
// with both stack widths.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "descriptors/segment_registers.h"
#include "descriptors/test/descriptor_fixture.h"
#include "memory/segment_load.h"
#include "memory/stack.h"
#include "script_host.h"
#include "startup/em_state.h"

namespace {

using fixture::descriptor;
using fixture::gate;
using fixture::raised_by;
constexpr int kOk = fixture::kNoException, kGP = 13, kNP = 11, kTS = 10, kSS = 12;

class SegmentLoadTest : public fixture::Descriptors {
 protected:
  // A refused load does not return, so raised_by turns the exception into its vector, or kOk if
  // none came.
  int load(int segreg, uint16_t selector, uint32_t vector = kGP) {
    return raised_by([&] { emLoadSR(segreg, selector, vector); });
  }
};

TEST_F(SegmentLoadTest, ProtectedModeLoadRules) {
  const struct {
    const char* what;
    int segreg;
    uint32_t cpl;
    // Selector 0x107 means the LDT entry at 0x100 with RPL 3. The error code keeps the table bit
    // and drops the RPL, which gives 0x104.
    uint16_t selector;
    uint64_t d;
    int result;
    uint32_t error;
  } rows[] = {
      {"DS: DPL-3 data at level 3", EM_DS, 3, 0x107, descriptor(0x40000, 0xffff, 0xf2), kOk, 0},
      {"DS: DPL-0 data at level 3", EM_DS, 3, 0x107, descriptor(0x40000, 0xffff, 0x93), kGP, 0x104},
      {"DS: DPL-0 data, RPL 2 at level 0 counts as 0", EM_DS, 0, 0x106, descriptor(0x40000, 0xffff, 0x93), kOk, 0},
      {"DS: DPL-0 data, RPL 3 at level 0", EM_DS, 0, 0x107, descriptor(0x40000, 0xffff, 0x93), kGP, 0x104},
      {"DS: conforming readable code needs no privilege", EM_DS, 3, 0x107, descriptor(0x40000, 0xffff, 0x9f), kOk, 0},
      {"DS: execute-only code", EM_DS, 0, 0x104, descriptor(0x40000, 0xffff, 0x99), kGP, 0x104},
      {"DS: a TSS", EM_DS, 0, 0x104, descriptor(0x40000, 0x67, 0x89), kGP, 0x104},
      {"DS: not present", EM_DS, 0, 0x104, descriptor(0x40000, 0xffff, 0x13), kNP, 0x104},
      {"DS: beyond the LDT", EM_DS, 0, 0x2004, 0, kGP, 0x2004},
      {"DS: the vector given", EM_DS, 0, 0x104, descriptor(0x40000, 0xffff, 0x99), kTS, 0x104},
      {"SS: writable data at its DPL", EM_SS, 3, 0x107, descriptor(0x40000, 0xffff, 0xf2), kOk, 0},
      {"SS: another DPL", EM_SS, 0, 0x104, descriptor(0x40000, 0xffff, 0xf3), kGP, 0x104},
      {"SS: read-only data", EM_SS, 0, 0x104, descriptor(0x40000, 0xffff, 0x91), kGP, 0x104},
      {"SS: RPL 3 at level 0", EM_SS, 0, 0x107, descriptor(0x40000, 0xffff, 0x93), kGP, 0x104},
      {"SS: RPL 2 at level 0 counts as 0", EM_SS, 0, 0x106, descriptor(0x40000, 0xffff, 0x93), kOk, 0},
      {"SS: RPL 0 at level 3", EM_SS, 3, 0x104, descriptor(0x40000, 0xffff, 0xf3), kGP, 0x104},
      {"SS: null", EM_SS, 0, 0x0, 0, kGP, 0},
      {"SS: not present: a stack fault", EM_SS, 0, 0x104, descriptor(0x40000, 0xffff, 0x13), kSS, 0x104},
      {"CS: never", EM_CS, 0, 0x104, descriptor(0x40000, 0xffff, 0x9b), kGP, 0},
  };
  for (const auto& r : rows) {
    emCPL = r.cpl;
    // Rows with a zero descriptor, the null selector and the one beyond the LDT, store nothing
    // beforehand.
    if (r.d) ldt(r.selector, r.d);
    // The vector is picked by the text of the row's name, so renaming that row would change what
    // it tests.
    const uint32_t vector = std::string(r.what).find("vector given") != std::string::npos ? kTS : kGP;
    EXPECT_EQ(load(r.segreg, r.selector, vector), r.result) << r.what;
    // The error code is compared only after an exception, as a successful load need not touch it.
    if (r.result != kOk) { EXPECT_EQ(emRaisedError, r.error) << r.what; }
    if (r.result == kOk) {
      EXPECT_EQ(emSegs[r.segreg].selector, r.selector) << r.what;
      EXPECT_TRUE(emRemapped[r.segreg]) << r.what;
      // The accessed bit is bit 40 of the descriptor, bit 0 of its attribute byte. The rows with
      // 0xf2 start with it clear, so there the load itself must have set it in the guest's table.
      EXPECT_EQ(guest_entry(fixture::kLdtBase + (r.selector & ~7u)) >> 40 & 1, 1u) << r.what << ": accessed";
    }
    // Empties the entry so that no later row can load a descriptor left by this one.
    ldt(r.selector, 0);
  }
}

TEST_F(SegmentLoadTest, ANullDataSelectorEmptiesTheRegister) {
  // Selector 3 is still null, because the RPL does not count; the register ends up with selector 0
  // and not 3.
  ASSERT_EQ(load(EM_ES, 3), kOk);
  EXPECT_FALSE(emPresent(emSegs[EM_ES]));
  EXPECT_EQ(emSegs[EM_ES].selector, 0);
}

TEST_F(SegmentLoadTest, RealModeAndVirtual8086LoadsByValue) {
  real_mode();
  // The return value is the new highest valid offset, 0xffff for a real-mode segment. The base is
  // the selector times 16, so 0x1234 gives 0x12340.
  ASSERT_EQ(emLoadSR(EM_DS, 0x1234, kGP), 0xffffu);
  EXPECT_EQ(emSegs[EM_DS].base, 0x12340u);
  EXPECT_EQ(emSegs[EM_DS].attr, EM_ATTR_REAL_MODE);
  v86_task();
  emLoadSR(EM_ES, 0xb800, kGP);
  EXPECT_EQ(emSegs[EM_ES].base, 0xb8000u);
  EXPECT_EQ(emSegs[EM_ES].attr, EM_ATTR_V86);
}

TEST_F(SegmentLoadTest, CsFromADescriptor) {
  const struct {
    const char* what;
    uint32_t cpl;
    uint16_t selector;
    // The attribute byte decides with the level: 0x9f is conforming code of DPL 0 and loads at
    // level 3, while 0xff is conforming code of DPL 3 and is refused at level 0.
    uint64_t d;
    int result;
  } rows[] = {
      {"non-conforming code of the level", 0, 0x104, descriptor(0x20000, 0xffff, 0x9b), kOk},
      {"RPL 2 at level 0 counts as 0", 0, 0x106, descriptor(0x20000, 0xffff, 0x9b), kOk},
      {"non-conforming code of another level", 3, 0x107, descriptor(0x20000, 0xffff, 0x9b), kGP},
      {"an RPL above the DPL", 0, 0x107, descriptor(0x20000, 0xffff, 0x9b), kGP},
      {"conforming code of an inner level", 3, 0x107, descriptor(0x20000, 0xffff, 0x9f), kOk},
      {"conforming code of an outer level", 0, 0x104, descriptor(0x20000, 0xffff, 0xff), kGP},
      {"data", 0, 0x104, descriptor(0x20000, 0xffff, 0x93), kGP},
      {"not present", 0, 0x104, descriptor(0x20000, 0xffff, 0x1b), kNP},
  };
  for (const auto& r : rows) {
    emCPL = r.cpl;
    uint8_t raw[8];
    std::memcpy(raw, &r.d, 8);
    SegmentCache c{};
    // emLoadCS takes an unpacked descriptor, so the raw one is unpacked first, and the same eight
    // bytes also go into the LDT to keep table and cache in agreement.
    ASSERT_TRUE(emUnpackDescriptor(raw, r.selector, &c));
    ldt(r.selector, r.d);
    EXPECT_EQ(raised_by([&] { emLoadCS(c, kGP); }), r.result) << r.what;
    if (r.result == kOk) { EXPECT_EQ(emSegs[EM_CS].base, 0x20000u) << r.what; }
    // Masking with 0xfffc drops the RPL: 0x107 is reported as 0x104.
    if (r.result != kOk) { EXPECT_EQ(emRaisedError, r.selector & 0xfffcu) << r.what; }
  }
}

// Pushes a value and pops it again, so each row also proves that the pop undoes the pointer's
// move. In the wrapping row the pop takes 0x1234fffe back to 0x12340000 without a carry into the
// upper half.
TEST_F(SegmentLoadTest, PushAndPopByWidth) {
  const struct {
    const char* what;
    bool big;
    uint32_t size, esp, after;
  } rows[] = {
      {"16-bit stack, word", false, 16, 0x100, 0xfe},
      {"16-bit stack, doubleword", false, 32, 0x100, 0xfc},
      {"16-bit stack wraps at 0", false, 16, 0x12340000, 0x1234fffe},
      {"32-bit stack", true, 32, 0x1000, 0xffc},
  };
  for (const auto& r : rows) {
    // A 32-bit stack gets a limit above 64 KB, a 16-bit one ends at 0xffff.
    emSegs[EM_SS] = fixture::segment(0x18, 0x93, fixture::kStackBase, r.big ? 0xfffff : 0xffff, r.big);
    uint32_t esp = r.esp;
    ASSERT_EQ(raised_by([&] { emPushOn(&esp, r.size, 0xa1b2c3d4); }), kOk) << r.what;
    EXPECT_EQ(esp, r.after) << r.what;
    uint32_t value = 0;
    ASSERT_EQ(raised_by([&] { value = emPopOn(&esp, r.size); }), kOk) << r.what;
    // A word push stores only the low half, 0xc3d4, and the pop returns it with the upper half
    // zero.
    EXPECT_EQ(value, r.size == 32 ? 0xa1b2c3d4u : 0xc3d4u) << r.what;
    EXPECT_EQ(esp, r.esp) << r.what;
  }
  // Beyond the stack's limit: the stack fault, the pointer unchanged.
  emSegs[EM_SS] = fixture::segment(0x18, 0x93, fixture::kStackBase, 0xfff, false);
  uint32_t esp = 0x2000;
  // Offset 0x2000 lies above the limit 0xfff, and the access raises before emPopOn stores the
  // moved pointer.
  EXPECT_EQ(raised_by([&] { emPopOn(&esp, 16); }), kSS);
  EXPECT_EQ(esp, 0x2000u);
}

}  // namespace
