// IRET: the real-mode frame (real mode, a virtual-8086 task with IOPL 3), the
// refusal at a lower IOPL, the protected-mode return at the same and an
// outer level with the flags' rules, the return into a virtual-8086 task,
// the refused task return (the task return itself: transfers/test), the
// trace build's line of the target instruction.
#include <gtest/gtest.h>

#include <cstring>

#include "descriptors/segment_registers.h"
#include "exceptions/exception_state.h"
#include "exceptions/iret.h"
#include "script_host.h"
#include "startup/em_state.h"
#include "trace/trace_mask.h"
#include "transfers/test/level_fixture.h"

namespace {

using fixture::descriptor;
using fixture::raised_by;
using fixture::segment;
constexpr int kOk = fixture::kNoException, kGP = 13, kNP = 11, kTS = 10;
constexpr uint32_t kVM = 0x20000, kIF = 0x200, kNT = 0x4000, kIOPL3 = 0x3000;
using fixture::kCode0;
using fixture::kCode3;
using fixture::kStack0;
using fixture::kStack3;

class IretTest : public fixture::Levels {
 protected:
  void fresh() override {
    Levels::fresh();
    frame().kernel.eip = 1;
  }
  // The frame at SS:ESP (dwords, or words with a 16-bit IRET), then IRET.
  int iret(std::initializer_list<uint32_t> frame_words, bool o16 = false) {
    uint32_t at = emSegs[EM_SS].base + frame().kernel.esp;
    for (uint32_t w : frame_words) std::memcpy(guestLinear(at), &w, o16 ? 2 : 4), at += o16 ? 2 : 4;
    std::memset(&insn, 0, sizeof insn);
    insn.operand_size = o16 ? 16 : 32;
    return raised_by([this] { emIret(&insn); });
  }
  DecodedInstruction insn;
};

TEST_F(IretTest, RealModeAndVirtual8086Frames) {
  real_mode();
  frame().kernel.esp = 0x100;
  ASSERT_EQ(iret({0x1234, 0x2000, 0x0246}, true), kOk);
  EXPECT_EQ(frame().kernel.eip, 0x1234u);
  EXPECT_EQ(emSegs[EM_CS].base, 0x20000u);
  EXPECT_EQ(frame().kernel.esp, 0x106u);
  EXPECT_EQ(vflags, 0x246u);
  EXPECT_FALSE(emInIret);
  // A virtual-8086 task with IOPL 3 keeps its IOPL and VM.
  v86_task();
  vflags |= kIOPL3;
  frame().kernel.esp = 0x100;
  ASSERT_EQ(iret({0x10, 0x3000, 0x0202}, true), kOk);
  EXPECT_EQ(vflags, 0x0202u | kIOPL3 | kVM);
  EXPECT_EQ(emSegs[EM_CS].base, 0x30000u);
  // Below IOPL 3: general protection 0, nothing popped.
  v86_task();
  frame().kernel.esp = 0x100;
  EXPECT_EQ(iret({0x10, 0x3000, 0x0202}, true), kGP);
  EXPECT_EQ(emRaisedError, 0u);
  EXPECT_EQ(frame().kernel.esp, 0x100u);
}

TEST_F(IretTest, ProtectedModeReturns) {
  const struct {
    const char* what;
    uint32_t cpl, flags;  // the current level and EFLAGS
    uint32_t eip, cs, popped;
    int result;
    uint32_t error, new_flags;
  } rows[] = {
      {"same level: reserved bits cleared, bit 1 set", 0, 0x2, 0x10, kCode0, 0x802a | kIF | kIOPL3, kOk, 0,
       0x2 | kIF | kIOPL3},
      {"RPL 2 counts as 0", 0, 0x2, 0x10, kCode0 | 2, kIF, kOk, 0, 0x2 | kIF},
      {"level 3 keeps IOPL and, below it, IF", 3, 0x2, 0x10, kCode3, kIF | kIOPL3, kOk, 0, 0x2},
      {"level 3 with IOPL 3 takes IF", 3, 0x2 | kIOPL3, 0x10, kCode3, kIF, kOk, 0, 0x2 | kIF | kIOPL3},
      {"level 3: VM popped is cleared", 3, 0x2 | kIOPL3, 0x10, kCode3, kVM | kIF, kOk, 0, 0x2 | kIF | kIOPL3},
      {"the null CS", 0, 0x2, 0x10, 0, 0x2, kGP, 0, 0},
      {"to level 0 from level 3", 3, 0x2, 0x10, kCode0, 0x2, kGP, kCode0, 0},
      {"CS a data segment", 0, 0x2, 0x10, kStack0, 0x2, kGP, kStack0, 0},
      {"beyond CS's limit", 0, 0x2, 0x10000, kCode0, 0x2, kGP, 0, 0},
      {"CS not present", 0, 0x2, 0x10, 0x40, 0x2, kNP, 0x40, 0},
  };
  for (const auto& r : rows) {
    fresh();
    gdt(0x40, descriptor(0x80000, 0xffff, 0x1b, 0x40));
    if (r.cpl == 3) {
      emCPL = 3;
      emSegs[EM_CS] = segment(kCode3, 0xfb, 0x50000, 0xffff, true);
      emSegs[EM_SS] = segment(kStack3, 0xf3, 0x70000, 0xffff, true);
    }
    vflags = r.flags;
    ASSERT_EQ(iret({r.eip, r.cs, r.popped}), r.result) << r.what;
    if (r.result != kOk) {
      EXPECT_EQ(emRaisedError, r.error) << r.what;
      EXPECT_EQ(vflags, r.flags) << r.what;
      EXPECT_EQ(frame().kernel.esp, 0x4000u) << r.what;
      EXPECT_TRUE(emInIret) << r.what << ": the report sees the IRET";
      continue;
    }
    EXPECT_EQ(vflags, r.new_flags) << r.what;
    EXPECT_EQ(frame().kernel.eip, r.eip) << r.what;
    EXPECT_EQ(emSegs[EM_CS].selector, (r.cs & ~3u) | r.cpl) << r.what;
    EXPECT_EQ(frame().kernel.esp, 0x400cu) << r.what;
    EXPECT_FALSE(emInIret) << r.what;
  }
}

TEST_F(IretTest, ReturnsToAnOuterLevel) {
  gdt(0x50, descriptor(fixture::kDataBase, 0xffff, 0x93, 0x40));
  emSegs[EM_DS] = segment(0x50, 0x93, fixture::kDataBase, 0xffff, true);
  ASSERT_EQ(iret({0x20, kCode3, kIF, 0x3ff0, kStack3}), kOk);
  EXPECT_EQ(emCPL, 3u);
  EXPECT_EQ(emSegs[EM_CS].selector, kCode3);
  EXPECT_EQ(emSegs[EM_SS].selector, kStack3);
  EXPECT_EQ(frame().kernel.esp, 0x3ff0u);
  EXPECT_FALSE(emPresent(emSegs[EM_DS])) << "DPL-0 data nulled";
  // 16 bits: word frame, EIP truncated, the high half of EFLAGS kept.
  fresh();
  vflags = 0x2 | 0x40000;
  ASSERT_EQ(iret({0x20, kCode3, 0x202, 0x3ff0, kStack3}, true), kOk);
  EXPECT_EQ(vflags, 0x40202u);
  EXPECT_EQ(frame().kernel.esp, 0x3ff0u);
}

TEST_F(IretTest, ReturnsIntoAVirtual8086Task) {
  ASSERT_EQ(iret({0x12345, 0x2000, kVM | kIF | 0x2, 0xfffe, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000}), kOk);
  EXPECT_EQ(emCPL, 3u);
  EXPECT_TRUE(emInV86Task());
  EXPECT_EQ(frame().kernel.eip, 0x2345u) << "IP of 16 bits";
  EXPECT_EQ(frame().kernel.esp, 0xfffeu);
  const struct {
    int segreg;
    uint32_t base;
  } loaded[] = {{EM_CS, 0x20000}, {EM_SS, 0x30000}, {EM_ES, 0x40000}, {EM_DS, 0x50000}, {EM_FS, 0x60000},
                {EM_GS, 0x70000}};
  for (const auto& l : loaded) {
    EXPECT_EQ(emSegs[l.segreg].base, l.base) << l.segreg;
    EXPECT_EQ(emSegs[l.segreg].highest, 0xffffu) << l.segreg;
    EXPECT_EQ(emDPL(emSegs[l.segreg]), 3) << l.segreg;
  }
  // Only from level 0: at level 3 the popped VM is cleared.
  fresh();
  emCPL = 3;
  emSegs[EM_CS] = segment(kCode3, 0xfb, 0x50000, 0xffff, true);
  vflags = 0x2 | kIOPL3;
  ASSERT_EQ(iret({0x10, kCode3, kVM | 0x2}), kOk);
  EXPECT_FALSE(emInV86Task());
}

// The trace build decodes the target under the probe: a target that cannot
// be read leaves the CATCH_FAULT line, and the return is still made.
TEST_F(IretTest, TheTraceBuildShowsTheTargetInstruction) {
  const struct {
    const char* what;
    bool to_v86;
    uint32_t ip;
    uint8_t byte;  // at the target; B8 needs bytes beyond CS's limit at its end
    const char* line;
  } rows[] = {
      {"protected mode", false, 0x10, 0x90, "0008!00000010   nop     \n"},
      {"protected mode, cut by the limit", false, 0xffff, 0xb8, "CATCH_FAULT:Exception caught emIret: pmInstruction Fetch.\n"},
      {"virtual-8086 task", true, 0x10, 0x90, "2000:0010   nop     \n"},
      {"virtual-8086 task, cut by the limit", true, 0xffff, 0xb8, "CATCH_FAULT:Exception caught emIret: vmInstruction Fetch.\n"},
  };
  for (const auto& r : rows) {
    fresh();
    emTraceMask = EM_TRACE_IRET;
    put((r.to_v86 ? 0x20000 : fixture::kCodeBase) + r.ip, {r.byte});
    if (r.to_v86)
      ASSERT_EQ(iret({r.ip, 0x2000, kVM | 0x2, 0xfffe, 0x3000, 0x4000, 0x5000, 0x6000, 0x7000}), kOk) << r.what;
    else
      ASSERT_EQ(iret({r.ip, kCode0, 0x2}), kOk) << r.what;
    EXPECT_EQ(frame().kernel.eip, r.ip) << r.what;
    EXPECT_EQ(emInV86Task(), r.to_v86) << r.what;
    EXPECT_FALSE(emInIret) << r.what;
    const std::string text = log_text();
    if (!kTraceBuild) {
      EXPECT_EQ(text, "") << r.what;
      continue;
    }
    ASSERT_GE(text.size(), std::strlen(r.line)) << r.what;
    EXPECT_EQ(text.substr(text.size() - std::strlen(r.line)), r.line) << r.what << ": " << text;
  }
  emTraceMask = 0;
}

TEST_F(IretTest, ANestedTaskReturnToWhatIsNoTssIsRefused) {
  const uint32_t tss = 0x30000;
  std::memset(guestLinear(tss), 0, 0x68);
  const uint16_t back_link = 0x63;
  std::memcpy(guestLinear(tss), &back_link, 2);
  emTR = tr_image{11, {}, tss, 0x67};
  vflags = 0x2 | kNT;
  EXPECT_EQ(iret({0x10, kCode0, 0x2}), kTS);
  EXPECT_EQ(emRaisedError, 0x60u);
}

}  // namespace
