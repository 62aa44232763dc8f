// The segment-register moves, pushes, pops and pointer loads: what each
// loads, the selector read back, and refused loads that leave the segment
// register, the destination register and ESP as they were.
#include <gtest/gtest.h>

#include "exceptions/recovery.h"
#include "moves_fixture.h"
#include "startup/entry_frame.h"

namespace {

using namespace fixture;
// GDT selectors with RPL 0, one for each kind of descriptor that fresh() installs; a refused load
// reports the same value as its error code.
constexpr uint16_t kData0 = 0x10, kReadOnly = 0x40, kExecuteOnly = 0x48, kAbsent = 0x50;
constexpr uint32_t kReadOnlyBase = 0x30000;
constexpr uint32_t kAt = kDataBase + 0x100;
constexpr uint32_t kStackTop = 0x4000;

class SegmentMoveTest : public Moves {
 protected:
  // Called again for each row, because a successful load changes emSegs and would otherwise reach
  // the next row.
  void fresh() override {
    Moves::fresh();
    // The access bytes make the cases: 0x93 is writable data, 0x91 read-only data, 0x99 code that
    // cannot be read, and 0x13 is 0x93 without the present bit.
    gdt(kData0, descriptor(kDataBase, 0xffff, 0x93, 0x40));
    gdt(kReadOnly, descriptor(kReadOnlyBase, 0xffff, 0x91, 0x40));
    gdt(kExecuteOnly, descriptor(kReadOnlyBase, 0xffff, 0x99, 0x40));
    gdt(kAbsent, descriptor(kReadOnlyBase, 0xffff, 0x13, 0x40));
    // Makes [ebx] through a DS based at kDataBase the linear address kAt.
    frame().ebx = 0x100;
  }
  uint32_t stack(uint32_t offset, uint32_t width = 4) { return word_at(kStackBase + offset, width); }
};

// A null selector is accepted for FS and leaves base 0. SS is stricter than DS: the read-only
// segment that DS takes is refused for SS with general protection.
TEST_F(SegmentMoveTest, MovToSegmentRegister) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    uint16_t selector;  // in AX, and at [ebx]
    int segreg;
    int vector;
    // The error code is checked in refused rows and the base in accepted ones; the other field is
    // 0 there.
    uint32_t error, base;
  } rows[] = {
      {"DS from AX", {0x8e, 0xd8}, kReadOnly, EM_DS, kOk, 0, kReadOnlyBase},
      {"ES from [ebx]", {0x8e, 0x03}, kReadOnly, EM_ES, kOk, 0, kReadOnlyBase},
      {"FS the null selector", {0x8e, 0xe0}, 0, EM_FS, kOk, 0, 0},
      {"SS from AX", {0x8e, 0xd0}, kStack0, EM_SS, kOk, 0, kStackBase},
      {"DS execute-only code", {0x8e, 0xd8}, kExecuteOnly, EM_DS, kGP, kExecuteOnly, 0},
      {"GS not present", {0x8e, 0xe8}, kAbsent, EM_GS, kNP, kAbsent, 0},
      {"SS read-only", {0x8e, 0xd0}, kReadOnly, EM_SS, kGP, kReadOnly, 0},
      {"DS beyond the GDT", {0x8e, 0xd8}, 0x800, EM_DS, kGP, 0x800, 0},
  };
  for (const auto& r : rows) {
    fresh();
    // Taken before the run, so that a refused load can be shown to leave both selector and base of
    // the cached segment.
    const SegmentCache before = emSegs[r.segreg];
    // The high half of EAX is filled to show that AX alone is the source; the same selector also
    // goes to kAt, so one table serves register and memory forms.
    frame().eax = 0xabcd0000u | r.selector;
    set_word(kAt, r.selector, 2);
    ASSERT_EQ(run(r.bytes), r.vector) << r.what;
    if (r.vector != kOk) {
      EXPECT_EQ(emRaisedError, r.error) << r.what;
      EXPECT_EQ(emSegs[r.segreg].selector, before.selector) << r.what;
      EXPECT_EQ(emSegs[r.segreg].base, before.base) << r.what;
      continue;
    }
    EXPECT_EQ(emSegs[r.segreg].selector, r.selector) << r.what;
    EXPECT_EQ(emSegs[r.segreg].base, r.base) << r.what;
  }
}

TEST_F(SegmentMoveTest, MovFromSegmentRegister) {
  const struct {
    const char* what;
    int mode;  // 0 protected mode level 0, 3 level 3, -1 real mode
    std::vector<uint8_t> bytes;
    // EAX starts as 0xffffffff and the store is one word wide, so the high half stays: selector
    // 0x10 gives 0xffff0012.
    uint32_t eax;          // after, for the register form
    uint32_t at;           // after, at [ebx]
  } rows[] = {
      {"level 0: RPL 2 as the host shows it", 0, {0x8c, 0xd8}, 0xffff0012, 0xeeeeeeee},
      {"level 3: RPL 3 already", 3, {0x8c, 0xd8}, 0xffff003b, 0xeeeeeeee},
      {"to memory: one word", 0, {0x8c, 0x1b}, 0xffffffff, 0xeeee0012},
      {"real mode: the segment's value", -1, {0x8c, 0xd8}, 0xffff4000, 0xeeeeeeee},
  };
  for (const auto& r : rows) {
    fresh();
    if (r.mode == 3) level3();
    else if (r.mode < 0) real_mode();
    frame().eax = 0xffffffff;
    frame().ebx = 0x100;
    // The memory form must replace two of these four bytes, leaving 0xeeee0012; the register forms
    // must leave all four.
    set_word(kAt, 0xeeeeeeee);
    ASSERT_EQ(run(r.bytes), kOk) << r.what;
    EXPECT_EQ(frame().eax, r.eax) << r.what;
    EXPECT_EQ(word_at(kAt), r.at) << r.what;
  }
}

// ESP moves by the operand's size, not by the selector's: 4 bytes, or 2 with the 0x66 prefix. At
// ESP 2 a four-byte push does not fit above offset 0, and at 0xfffe a four-byte pop would reach
// 0x10001; both raise a stack fault and leave ESP.
TEST_F(SegmentMoveTest, PushAndPop) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t esp;
    uint16_t on_stack;  // the word at SS:ESP before a pop
    int vector;
    uint32_t esp_after;
    int segreg;
    uint16_t selector;  // the register after
  } rows[] = {
      {"PUSH DS", {0x1e}, kStackTop, 0, kOk, kStackTop - 4, EM_DS, kData0},
      {"PUSH ES, 16-bit", {0x66, 0x06}, kStackTop, 0, kOk, kStackTop - 2, EM_ES, kData0},
      {"PUSH FS", {0x0f, 0xa0}, kStackTop, 0, kOk, kStackTop - 4, EM_FS, kData0},
      {"PUSH at the stack's floor", {0x1e}, 2, 0, kSS, 2, EM_DS, kData0},
      {"POP DS", {0x1f}, kStackTop, kReadOnly, kOk, kStackTop + 4, EM_DS, kReadOnly},
      {"POP ES, 16-bit", {0x66, 0x07}, kStackTop, kReadOnly, kOk, kStackTop + 2, EM_ES, kReadOnly},
      {"POP SS", {0x17}, kStackTop, kStack0, kOk, kStackTop + 4, EM_SS, kStack0},
      {"POP DS refused: ESP stays", {0x1f}, kStackTop, kExecuteOnly, kGP, kStackTop, EM_DS, kData0},
      {"POP GS not present: ESP stays", {0x0f, 0xa9}, kStackTop, kAbsent, kNP, kStackTop, EM_GS, kData0},
      {"POP SS read-only: ESP stays", {0x17}, kStackTop, kReadOnly, kGP, kStackTop, EM_SS, kStack0},
      {"POP beyond the stack's limit", {0x1f}, 0xfffe, 0, kSS, 0xfffe, EM_DS, kData0},
  };
  for (const auto& r : rows) {
    fresh();
    frame().kernel.esp = r.esp;
    set_word(kStackBase + kStackTop - 4, 0x99999999);
    // The filled high half shows that a 32-bit pop takes the low word as selector and ignores the
    // rest.
    set_word(kStackBase + kStackTop, 0x88880000u | r.on_stack);
    ASSERT_EQ(run(r.bytes), r.vector) << r.what;
    EXPECT_EQ(frame().kernel.esp, r.esp_after) << r.what;
    EXPECT_EQ(emSegs[r.segreg].selector, r.selector) << r.what;
    // Picks out the successful pushes, where ESP went down, and reads back as many bytes as it
    // moved. A 32-bit push must have zeros above the selector in place of 0x9999. The value is
    // 0x10, not 0x12, because PUSH does not set the RPL bit that MOV sets.
    if (r.vector == kOk && r.esp_after < r.esp) {
      EXPECT_EQ(stack(r.esp_after, r.esp - r.esp_after), kData0) << r.what << ": the pushed selector";
    }
  }
}

TEST_F(SegmentMoveTest, PointerLoads) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    uint16_t selector;
    int vector;
    int segreg;
    uint32_t esi;  // the register loaded (ESI, or ESP for LSS)
  } rows[] = {
      {"LDS esi", {0xc5, 0x33}, kReadOnly, kOk, EM_DS, 0x12345678},
      {"LES si: a 16-bit offset", {0x66, 0xc4, 0x33}, kReadOnly, kOk, EM_ES, 0xaaaa5678},
      {"LFS esi", {0x0f, 0xb4, 0x33}, kReadOnly, kOk, EM_FS, 0x12345678},
      {"LGS esi", {0x0f, 0xb5, 0x33}, 0, kOk, EM_GS, 0x12345678},
      {"LSS esp", {0x0f, 0xb2, 0x23}, kStack0, kOk, EM_SS, 0x12345678},
      {"LDS refused: ESI stays", {0xc5, 0x33}, kExecuteOnly, kGP, EM_DS, 0xaaaaaaaa},
      {"LSS refused: ESP stays", {0x0f, 0xb2, 0x23}, kReadOnly, kGP, EM_SS, 0xaaaaaaaa},
  };
  for (const auto& r : rows) {
    fresh();
    const SegmentCache before = emSegs[r.segreg];
    // The prefix halves the offset, which moves the selector from kAt + 4 to kAt + 2. There it
    // overwrites the high half of 0x12345678, and 0x5678 remains as the offset.
    const bool o16 = r.bytes[0] == 0x66;
    set_word(kAt, 0x12345678);
    set_word(kAt + (o16 ? 2 : 4), r.selector, 2);
    frame().ebx = 0x100;
    // Both possible destinations get the same pattern, so a refused load shows it whole and the
    // 16-bit LES shows 0xaaaa5678.
    frame().esi = frame().kernel.esp = 0xaaaaaaaa;
    ASSERT_EQ(run(r.bytes), r.vector) << r.what;
    // The two SS rows are LSS with ESP as destination; the others load ESI.
    const uint32_t loaded = r.segreg == EM_SS ? frame().kernel.esp : frame().esi;
    EXPECT_EQ(loaded, r.esi) << r.what;
    EXPECT_EQ(emSegs[r.segreg].selector, r.vector == kOk ? r.selector : before.selector) << r.what;
  }
}

TEST_F(SegmentMoveTest, PointerAcrossTheLimit) {
  frame().ebx = 0xfffc;  // the offset fits, the selector after it does not
  frame().esi = 0xaaaaaaaa;
  // The offset takes 0xfffc to 0xffff and the selector would start at 0x10000. Since both are read
  // before the segment is loaded, DS and ESI keep their values.
  EXPECT_EQ(run({0xc5, 0x33}), kGP);
  EXPECT_EQ(frame().esi, 0xaaaaaaaau);
  EXPECT_EQ(emSegs[EM_DS].selector, 0x10u);
}

}  // namespace
