// wnRMFault and emVMFault: a routine that sets PE from real mode, a hardware
// interrupt through the vector table, the fatal page fault, and a
// virtual-8086 task's events.
#include <gtest/gtest.h>

#include <csignal>

#include "dispatch_fixture.h"
#include "script_host.h"
#include "startup/em_state.h"

namespace {

using testing::KilledBySignal;

// Drives wnRMFault with a prepared entry frame and checks the registers, segment caches and
// counters it leaves behind. RMFaultTest builds a frame in real mode and VMFaultTest builds one
// whose EFLAGS has VM set; both enter through the same function. A test first puts a routine into
// emRoutineTable if it needs one, then calls event(), which writes the instruction bytes at
// CS:EIP, sets the trap number and error value, and dispatches. State is shared through the em
// globals and the fixture's frame, so fresh() has to run before a second, independent event in one
// test.
constexpr uint8_t kCli = 0xfa, kNop = 0x90;
constexpr uint16_t kCodeSeg = 0x2000, kDataSeg = 0x3000, kStackSeg = 0x4000;

// Sets PE and nothing else, so the segment caches and level that the test finds afterwards come
// from the dispatcher's conversion.
int setting_pe(DecodedInstruction*) {
  emCR0 |= EM_CR0_PE;
  return 0;
}

class RMFaultTest : public fixture::Dispatch {
 protected:
  // The base fixture is reset first, because the real-mode values below overwrite parts of its
  // frame. CR0 keeps ET but not PE.
  void fresh() override {
    Dispatch::fresh();
    real_mode();
    EmEntryFrame& f = frame();
    f.kernel.cr0 = EM_CR0_ET;
    f.kernel.cs = kCodeSeg;
    f.kernel.ss = kStackSeg;
    f.kernel.es = f.kernel.ds = f.kernel.fs = f.kernel.gs = kDataSeg;
    f.kernel.esp = 0x1000;
  }
  // The bytes go to the linear address of CS:EIP, segment times 16 plus offset: 2000h gives 20000h
  // plus the frame's EIP. The frame must therefore hold its final CS and EIP before this call.
  void event(uint32_t trap, const std::vector<uint8_t>& code, uint32_t error = 0) {
    put(uint32_t(kCodeSeg) * 16 + frame().kernel.eip, code);
    frame().kernel.trapno = trap;
    frame().kernel.error = error;
    wnRMFault(&frame());
  }
};

TEST_F(RMFaultTest, RoutineSettingPEConvertsAllSixCaches) {
  emRoutineTable[R_CLI] = setting_pe;
  event(13, {kCli});
  EXPECT_TRUE(emInProtectedMode());
  EXPECT_EQ(frame().kernel.eip, fixture::kEventEip + 1);
  // Listed in register-number order, ES, CS, SS, DS, FS, GS, so that the index r matches emSegs.
  const uint32_t values[EM_SEGMENT_REGISTERS] = {kDataSeg, kCodeSeg, kStackSeg, kDataSeg, kDataSeg, kDataSeg};
  for (int r = 0; r < EM_SEGMENT_REGISTERS; ++r) {
    EXPECT_EQ(emSegs[r].base, values[r] * 16u) << r;
    EXPECT_EQ(emSegs[r].highest, 0xffffu) << r;
    // Selector 44h is LDT entry 8 at level 0, and each register takes the next entry: CS, r = 1,
    // gets 4Ch with 4Eh as its level-2 shadow, both naming entry 9.
    EXPECT_EQ(emSegs[r].selector, uint16_t(0x44 + 8 * r)) << r;
    EXPECT_EQ(emShadowSel[r], uint16_t(0x46 + 8 * r)) << r << ": the reserved LDT selector at level 2";
    EXPECT_FALSE(emRemapped[r]) << r;
    EXPECT_NE(script::host().ldt[8 + r], 0u) << r << ": the alias is on the host";
  }
  // Bit 4 marks a code or data descriptor rather than a system one, and bit 3 marks it executable.
  EXPECT_EQ(emSegs[EM_CS].attr & 0x18, 0x18) << "CS is code";
  EXPECT_EQ(emCPL, 0u);
}

// A switch into protected mode that loads segments of its own, as the fast
// switch service does: CS and DS from the guest's LDT at level 3.
constexpr uint16_t kOwnCode = 0x9f, kOwnData = 0xa7;
// Both selectors have the LDT bit and level 3 set: 9Fh is entry 19 and A7h is entry 20. ES, SS, FS
// and GS stay untouched, so the test can tell loaded segments from converted ones.
int loading_own_segments(DecodedInstruction*) {
  emCR0 |= EM_CR0_PE;
  emSegs[EM_CS] = fixture::segment(kOwnCode, 0xfb, 0x20000, 0xffff, false);
  emSegs[EM_DS] = fixture::segment(kOwnData, 0xf3, 0x50000, 0xffff, false);
  emCPL = 3;
  emRemapped[EM_CS] = emRemapped[EM_DS] = true;
  return 0;
}

TEST_F(RMFaultTest, RoutineLoadingItsOwnSegmentsKeepsThem) {
  emRoutineTable[R_CLI] = loading_own_segments;
  event(13, {kCli});
  EXPECT_TRUE(emInProtectedMode());
  EXPECT_EQ(emSegs[EM_CS].selector, kOwnCode);
  EXPECT_EQ(emSegs[EM_CS].base, 0x20000u);
  EXPECT_EQ(emSegs[EM_DS].selector, kOwnData);
  EXPECT_EQ(emSegs[EM_DS].base, 0x50000u);
  EXPECT_EQ(emCPL, 3u);
  // The four registers the routine left alone still get the reserved aliases, for example 54h for
  // SS.
  for (int r : {EM_ES, EM_SS, EM_FS, EM_GS}) {
    EXPECT_EQ(emSegs[r].selector, uint16_t(0x44 + 8 * r)) << r << ": the real-mode segment's alias";
    EXPECT_EQ(emShadowSel[r], uint16_t(0x46 + 8 * r)) << r;
  }
  // The mask drops the two level bits, so the table and entry must match while the shadow's level
  // is left open.
  EXPECT_EQ(emShadowSel[EM_CS] & 0xfffc, kOwnCode & 0xfffc);
  EXPECT_EQ(emShadowSel[EM_DS] & 0xfffc, kOwnData & 0xfffc);
}

TEST_F(RMFaultTest, RoutinesRunAndTheDebugTrapResumes) {
  emRoutineTable[R_CLI] = fixture::marking_routine;
  event(13, {kCli});
  EXPECT_EQ(fixture::routine_log.runs, 1);
  EXPECT_EQ(fixture::routine_log.eip, fixture::kEventEip + 1) << "EIP at the instruction's end first";
  // The first event left one run in the log; without a new state the zero expected below could not
  // hold.
  fresh();
  event(1, {kCli});
  EXPECT_EQ(fixture::routine_log.runs, 0) << "trap 1 runs no routine";
  EXPECT_EQ(frame().kernel.eip, fixture::kEventEip);
}

TEST_F(RMFaultTest, TheIOPLTheResumeGaveAs2IsTheGuests0Again) {
  for (bool given : {true, false}) {
    fresh();
    // 2202h is IOPL 2 with IF set, plus the fixed bit 1.
    frame().kernel.eflags = 0x2202;
    emDispatch.guest_iopl0 = given;
    event(1, {kNop});
    EXPECT_EQ(vflags & 0x3000, given ? 0u : 0x2000u) << given;
    EXPECT_FALSE(emDispatch.guest_iopl0) << "for one event only";
  }
}

TEST_F(RMFaultTest, HardwareInterruptThroughTheVectorTable) {
  // A vector is stored offset first, then segment: 0456:0123, which gives a CS base of 4560h.
  const uint16_t entry[2] = {0x0123, 0x0456};
  std::memcpy(guestLinear(0x08 * 4), entry, 4);
  event(0x08, {kNop}, 1);
  EXPECT_EQ(frame().kernel.eip, 0x0123u);
  EXPECT_EQ(emSegs[EM_CS].base, 0x4560u);
  // FLAGS, CS and IP are pushed as words, six bytes in all.
  EXPECT_EQ(frame().kernel.esp, 0x1000u - 6);
}

TEST_F(RMFaultTest, NoCoprocessorSkipsTheInstruction) {
  // D8 C1 is an opcode and a register-form ModRM byte without displacement, so the skip is two
  // bytes.
  event(7, {0xd8, 0xc1});
  EXPECT_EQ(frame().kernel.eip, fixture::kEventEip + 2);
}

TEST_F(RMFaultTest, PageFaultInRealModeEndsTheEmulator) {
  // EXPECT_EXIT runs the event in a child process, so the signal does not end the test run.
  EXPECT_EXIT(event(14, {kNop}), KilledBySignal(SIGTERM), "");
}

class VMFaultTest : public fixture::Dispatch {
 protected:
  void fresh() override {
    Dispatch::fresh();
    EmEntryFrame& f = frame();
    f.kernel.cs = kCodeSeg;
    f.kernel.ss = kStackSeg;
    f.kernel.es = f.kernel.ds = f.kernel.fs = f.kernel.gs = kDataSeg;
    f.kernel.esp = 0x1000;
    // Bit 17 is VM, which makes this a virtual-8086 frame; bit 9 is IF.
    f.kernel.eflags = 0x20202;
  }
  void event(uint32_t trap, const std::vector<uint8_t>& code, uint32_t error = 0) {
    put(uint32_t(kCodeSeg) * 16 + frame().kernel.eip, code);
    frame().kernel.trapno = trap;
    frame().kernel.error = error;
    wnRMFault(&frame());
  }
};

TEST_F(VMFaultTest, EmulatedInstructionsWhileTheTaskStaysInVirtual8086Mode) {
  emRoutineTable[R_CLI] = fixture::marking_routine;
  // One event covers both CLIs: emulation goes on to the next instruction and stops at the NOP,
  // where EIP is left.
  event(13, {kCli, kCli, kNop});
  EXPECT_EQ(fixture::routine_log.runs, 2);
  EXPECT_EQ(frame().kernel.eip, fixture::kEventEip + 2);
  EXPECT_EQ(frame().kernel.trapno, 0u);
  EXPECT_TRUE(emInV86Task());
  EXPECT_EQ(emCPL, 3u);
}

TEST_F(VMFaultTest, WithoutARoutineTheTrapGoesToLevel0) {
  event(13, {kNop}, 0);
  EXPECT_EQ(emVectorCounts[13], 1u);
  EXPECT_FALSE(emInV86Task());
  EXPECT_EQ(frame().kernel.eip, fixture::kHandlers + 13 * 0x10);
  // Guest level 0 runs at level 2 on the host, so the selectors carry 2 in their low bits.
  EXPECT_EQ(frame().kernel.cs, fixture::kCode0 | 2u);
  EXPECT_EQ(frame().kernel.ss, fixture::kStack0 | 2u) << "the level-0 stack from the TSS";
  // GS, FS, DS, ES, SS, ESP, EFLAGS, CS, EIP and the error code.
  EXPECT_EQ(frame().kernel.esp, fixture::kTssEsp0 - 10 * 4);
  EXPECT_EQ(frame().kernel.trapno, 1u);
}

TEST_F(VMFaultTest, HardwareInterruptThroughTheIdt) {
  event(0x30, {kCli}, 1);
  EXPECT_EQ(emVectorCounts[0x30], 1u);
  EXPECT_EQ(fixture::routine_log.runs, 0);
  // One dword less than the 40 bytes of the trap above, 36 in all.
  EXPECT_EQ(frame().kernel.esp, fixture::kTssEsp0 - 9 * 4) << "no error code";
}

}  // namespace
