// The hand-over to the emulator: the frame words on the emulator's stack and
// the user state it enters with.
#include <gtest/gtest.h>

#include "handover/em_entry.h"
#include "handover/em_setup.h"
#include "handover/shutdown.h"
#include "test/trap_fixture.h"

namespace {

using EmEntryTest = TrapTest;

// Delivers events to the emulator from a prepared trap frame, then reads the words back from the
// stack and checks the registers the process resumes with. A virtual-8086 event writes nine common
// words and four segment words; a protected-mode event writes the nine and skips the room of the
// four, so both put ESP 52 bytes below where they start. That start is v_emstack for a guest and
// the current ESP inside the emulator. If the frame can't be written, the registers stay and a
// shutdown is requested.
struct word_case {
  const char* field;
  u32 offset;
  u32 expected;
};

// Reads the frame word at byte offset from the frame's start.
u32 frame_word(u32 frame_at, u32 offset) { return *reinterpret_cast<const u32*>(uintptr_t(frame_at + offset)); }

TEST_F(EmEntryTest, VirtualEightySixEventWritesThirteenWordsBelowTheStackTop) {
  v86_guest();
  p->v_cr2 = 0x12345678;
  p->v_cr0 = 0x11;
  p->v_flags = 0x20000 | 0x3000 | 0x200;  // nested mode, IOPL 3, IF
  frame.regs.eflags = 0x00023ed7;          // VM, IOPL 3, DF, IF, TF, arithmetic flags
  _V_emvm86flt(p, r(), 0xd, 0x55);
  // Thirteen words of four bytes. In the EFLAGS word, the mask drops VM, AC, NT, IOPL and IF of
  // the real flags, and v_flags supplies 0x23200: 0xcd7 | 0x23200 gives 0x23ed7.
  const u32 at = p->v_emstack - 52;
  const word_case words[] = {
      {"CR2", 0, 0x12345678},      {"CR0", 4, 0x11},     {"trap", 8, 0xd},          {"error", 12, 0x55},
      {"EIP", 16, 0x100},          {"CS", 20, 0x1000},
      {"EFLAGS", 24, (0x00023ed7u & 0xfff98dff) | 0x23200}, {"ESP", 28, 0xffe},
      {"SS", 32, 0x2000},          {"ES", 36, 0x3000},   {"DS", 40, 0x4000},        {"FS", 44, 0x5000},
      {"GS", 48, 0x6000},
  };
  for (const word_case& w : words) EXPECT_EQ(frame_word(at, w.offset), w.expected) << w.field;
  EXPECT_EQ(r()->esp, at);
  EXPECT_EQ(r()->cs, kEmCs);
  EXPECT_EQ(r()->eip, kV86Entry);
  EXPECT_EQ(r()->ss, kEmSs);
  EXPECT_EQ(r()->eflags, 0x00023ed7u & 0xfffdbeff) << "VM, NT and TF go";
  EXPECT_EQ(p->v_flags & 0x200, 0u) << "the guest's interrupts stay off while the emulator works";
  EXPECT_TRUE(p->vm86_mode & VM86MD_PROTECTED);
  // An interrupt out of virtual-8086 mode pushes four segment registers more than one out of
  // protected mode, hence the 16 bytes.
  EXPECT_EQ(tss.esp0, 0x1000u - 16) << "the task has the protected-mode stack layout";
}

TEST_F(EmEntryTest, ProtectedModeEventsWriteNineWordsGuestAtTheStackTopEmulatorNested) {
  const struct {
    const char* what;
    u32 cs, ss, esp;
    u32 frame_top;  // where the four segment words start (the frame ends there)
    u32 entry_ss;
  } cases[] = {
      {"guest ring 3", 0x23, 0x2b, 0x7ff000, 0, kEmSs},
      {"guest ring 2", 0x1012, 0x101a, 0x7ff000, 0, kEmSs},
      {"inside the emulator", kEmCs, kEmSs, 0, 1, kEmSs},
  };
  // Here frame_top acts as a switch: nonzero puts ESP at nested_esp and expects the frame there,
  // zero expects it below v_emstack.
  for (const auto& c : cases) {
    fresh_frame();
    pm_guest(c.cs, c.ss);
    p->v_cr2 = 0xc2, p->v_cr0 = 0x80000011, p->v_flags = 0x200;
    u32 nested_esp = addr(stack + 128);
    if (c.frame_top) frame.regs.esp = nested_esp;
    frame.regs.eflags = 0x4302;  // NT, TF, IF: the frame shows the virtual NT (clear)
    // Delivery overwrites both registers, so the values expected in the frame are taken first.
    u32 old_esp = frame.regs.esp, old_eip = frame.regs.eip;
    _V_pmdeliverint(p, r(), 14, 6);
    u32 top = c.frame_top ? nested_esp - 16 : p->v_emstack - 16;
    u32 at = top - 36;
    const word_case words[] = {
        {"CR2", 0, 0xc2},        {"CR0", 4, 0x80000011}, {"trap", 8, 14},   {"error", 12, 6},
        {"EIP", 16, old_eip},    {"CS", 20, c.cs},       {"EFLAGS", 24, 0x0302}, {"ESP", 28, old_esp},
        {"SS", 32, c.ss},
    };
    for (const word_case& w : words) EXPECT_EQ(frame_word(at, w.offset), w.expected) << c.what << " " << w.field;
    for (u32 i = 0; i < 4; ++i) EXPECT_EQ(frame_word(top, 4 * i), 0xeeeeeeeeu) << c.what << ": segment words untouched";
    EXPECT_EQ(r()->esp, at) << c.what;
    EXPECT_EQ(r()->ss, c.entry_ss) << c.what;
    EXPECT_EQ(r()->cs, kEmCs) << c.what;
    EXPECT_EQ(r()->eip, kPmEntry) << c.what;
    // Clearing NT and TF turns 0x4302 into 0x0202. The frame still shows TF, as 0x0302, so it can
    // be restored on return.
    EXPECT_EQ(r()->eflags, 0x0202u) << c.what << ": TF and NT go";
    EXPECT_EQ(p->v_flags, 0x200u) << c.what << ": the virtual flags stay";
    EXPECT_EQ(p->v_emdscr_swapped, 1) << c.what;
  }
}

TEST_F(EmEntryTest, AnUnwritableFrameEndsTheMachineInsteadOfEnteringTheEmulator) {
  v86_guest();
  p->v_emstack = 0xfff80000;  // not mapped
  nxe_regs before = frame.regs;
  _V_emvm86flt(p, r(), 6, 0);
  EXPECT_TRUE(p->v_irbits & VI_SHUTDOWN);
  EXPECT_EQ(fake::signals_sent(), 1);
  EXPECT_EQ(r()->cs, before.cs) << "the emulator is not entered";
  EXPECT_EQ(r()->eip, before.eip);
  // A ring-3 guest also starts at v_emstack, still unmapped, so the second path fails too. It
  // signals again although VI_SHUTDOWN is already set.
  pm_guest(0x23, 0x2b);
  _V_pmdeliverint(p, r(), 13, 0);
  EXPECT_EQ(fake::signals_sent(), 2);
  EXPECT_EQ(r()->cs, 0x23u);
}

TEST_F(EmEntryTest, PageFaultInTheEmulatorNestsOnItsStack) {
  pm_guest(kEmCs, kEmSs);
  frame.regs.esp = addr(stack + 200);
  _V_pgflt_in_em(p, r(), 2);
  // The 52 bytes are 16 skipped for segment words and 36 of frame, counted from the current ESP
  // and not from v_emstack.
  EXPECT_EQ(r()->esp, addr(stack + 200) - 52);
  EXPECT_EQ(frame_word(r()->esp, 8), 14u);
  EXPECT_EQ(frame_word(r()->esp, 12), 2u);
}

}  // namespace
