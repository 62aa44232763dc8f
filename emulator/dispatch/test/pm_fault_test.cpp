// wnPMFault on fake frames: each trap's action by mode, the reflection with
// the error-code rule, the divide-error workarounds, the descriptor-table
// write step, the coprocessor's traps, the recovery point (a fault delivered
// from the event's first state), the chain bound and the emulator's own faults.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "descriptors/descriptor_tables.h"
#include "descriptors/map_selector.h"
#include "descriptors/write_watch.h"
#include "dispatch/div_zero_ranges.h"
#include "patching/windows_version.h"
#include "dispatch/guest_frame.h"
#include "dispatch_fixture.h"
#include "exceptions/exception_state.h"
#include "exceptions/recovery.h"
#include "host/kernel_functions.h"
#include "memory/linear_access.h"
#include "runtime/build_kind.h"
#include "script_host.h"
#include "startup/em_state.h"

namespace fixture {

// Shared by the tests through the extern declaration in the fixture header. Dispatch::fresh()
// zeroes it, so a row that starts with fresh() counts its own runs from 0.
RoutineLog routine_log;
// Stands in for an emulation routine and leaves EIP alone. An EIP of kEventEip + 1 after a CLI is
// therefore the dispatcher's own advance past the decoded instruction.
int marking_routine(DecodedInstruction*) {
  ++routine_log.runs;
  routine_log.eip = emFixedFrame().kernel.eip;
  return 0;
}

}  // namespace fixture

namespace {

using fixture::kEventEip;
using fixture::kFrameEsp;
using fixture::kHandlers;
using fixture::routine_log;
using testing::KilledBySignal;

// Negative because vector 0, the divide error, is a valid result of delivered().
constexpr int kNone = -1;
// CLI's slot in the routine table gets a test routine, while NOP has no routine. The choice of
// opcode thus decides whether an event can be emulated.
constexpr uint8_t kCli = 0xfa, kNop = 0x90;

// Drives wnPMFault with CLI bound to a counting routine, and reads emVectorCounts to learn what
// reached the guest.
class PMFaultTest : public fixture::Dispatch {
 protected:
  void SetUp() override {
    Dispatch::SetUp();
    // Set once per test and not per row: the tables below call fresh() for a row and still expect
    // CLI to have its routine. Tests that need another routine overwrite the slot in their own
    // body.
    emRoutineTable[R_CLI] = fixture::marking_routine;
  }
  // Gives the lowest vector with a nonzero count, so a second, higher one would stay hidden. The
  // counts add up until fresh() clears them, which matters where a test sends several events.
  int delivered() {
    for (int v = 0; v < 256; ++v)
      if (emVectorCounts[v]) return v;
    return kNone;
  }
};

struct TrapRow {
  const char* what;
  uint32_t trap, error;
  std::vector<uint8_t> code;
  int result;  // 1: dispatched again (levels 0 and 1)
  int vector;  // delivered to the guest, or kNone
  bool pushed; // an error code on the handler's stack
  // Handler rows put 0 here and it is not compared; their address is worked out from the vector.
  uint32_t eip;  // the frame's EIP afterwards (handler rows: the handler's)
};

TEST_F(PMFaultTest, EachTrapByItsAction) {
  // CLI is one byte long, so the next instruction is at 0x101.
  const uint32_t end = kEventEip + 1;
  const TrapRow rows[] = {
      {"divide error reflected", 0, 0, {0xf7, 0xf3}, 1, 0, false, 0},
      {"invalid opcode emulated", 6, 0, {kCli}, 1, kNone, false, end},
      {"invalid opcode reflected", 6, 0, {0x0f, 0x0b}, 1, 6, false, 0},
      {"invalid TSS emulated", 10, 0x28, {kCli}, 1, kNone, false, end},
      {"invalid TSS reflected with its error", 10, 0x28, {kNop}, 1, 10, true, 0},
      {"general protection emulated", 13, 0, {kCli}, 0, kNone, false, end},
      {"general protection reflected with its error", 13, 0x18, {kNop}, 1, 13, true, 0},
      {"page fault below the image", 14, 6, {0x8b, 0x00}, 1, 14, true, 0},
      {"NMI reflected", 2, 0, {kNop}, 1, 2, false, 0},
      {"breakpoint reflected", 3, 0, {0xcc}, 1, 3, false, 0},
      {"overflow reflected", 4, 0, {kNop}, 1, 4, false, 0},
      {"bound reflected", 5, 0, {kNop}, 1, 5, false, 0},
      {"double fault reflected with its error", 8, 0, {kNop}, 1, 8, true, 0},
      {"overrun reflected", 9, 0, {kNop}, 1, 9, false, 0},
      {"not present reflected with its error", 11, 0x30, {kNop}, 1, 11, true, 0},
      {"stack fault reflected with its error", 12, 0, {kNop}, 1, 12, true, 0},
      {"reserved 15 reflected", 15, 0, {kNop}, 1, 15, false, 0},
      {"trap 21 reflected", 21, 0, {kNop}, 1, 21, false, 0},
      {"a hardware interrupt, no error code", 0x30, 1, {kNop}, 1, 0x30, false, 0},
      {"error bit 0 on trap 8: a hardware interrupt", 8, 1, {kNop}, 1, 8, false, 0},
      {"error bit 0 on trap 13: a hardware interrupt", 13, 1, {kCli}, 1, 13, false, 0},
      {"debug without a routine resumes", 1, 0, {kNop}, 0, kNone, false, kEventEip},
      {"debug with a routine chains", 1, 0, {kCli}, 1, kNone, false, end},
      {"patch check", 19, 0, {kNop}, 0, kNone, false, kEventEip},
  };
  for (const TrapRow& r : rows) {
    fresh();
    // An address below the memory image, which keeps the SIDT workaround out and makes the fault
    // the guest's own. It must be set before event(), which fills in just the trap and the error.
    if (r.trap == 14) frame().kernel.cr2 = 0x123000;
    EXPECT_EQ(event(r.trap, r.code, r.error), r.result) << r.what;
    EXPECT_EQ(delivered(), r.vector) << r.what;
    // The conditional takes the whole && as its test. The row with trap 13 and error 1 also holds
    // a CLI but expects 0 runs: an interrupt is delivered without emulating what stands at EIP.
    EXPECT_EQ(routine_log.runs, r.code[0] == kCli && r.vector == kNone ? 1 : 0) << r.what;
    if (r.vector == kNone) {
      EXPECT_EQ(frame().kernel.eip, r.eip) << r.what;
      // Nothing may have been pushed when the event was emulated or simply resumed.
      EXPECT_EQ(frame().kernel.esp, kFrameEsp) << r.what;
      continue;
    }
    // Vector 13, for example, enters at 0x1000 + 13 * 0x10 = 0x10d0.
    EXPECT_EQ(frame().kernel.eip, kHandlers + uint32_t(r.vector) * 0x10) << r.what;
    EXPECT_EQ(frame().kernel.cs, fixture::kCode0 | 2u) << r.what << ": the handler's host selector";
    // The handler runs at the same level, so SS and ESP are not pushed: EIP, CS and EFLAGS make
    // three dwords, the error code a fourth. With an error code ESP goes from 0x4000 to 0x3ff0.
    // The check is an ASSERT because the reads below are relative to ESP.
    const uint32_t words = r.pushed ? 4 : 3;
    ASSERT_EQ(frame().kernel.esp, kFrameEsp - words * 4) << r.what;
    if (r.pushed) {
      EXPECT_EQ(stacked(0), r.error) << r.what;
    }
    EXPECT_EQ(stacked(r.pushed ? 4 : 0), kEventEip) << r.what << ": EIP at the faulting instruction";
    EXPECT_EQ(frame().kernel.trapno, 1u) << r.what << ": the frame says trap 1 to dispatch again";
    if (r.trap == 14) {
      EXPECT_EQ(emCR2, 0x123000u) << r.what;
    }
  }
}

TEST_F(PMFaultTest, AtAccessLevel2ADeliveryResumes) {
  // In the table above the same reflected trap 6 returns 1; at this level the delivery still
  // happens but the result is 0, a resume.
  vxl_security = 2;
  EXPECT_EQ(event(6, {0x0f, 0x0b}), 0);
  EXPECT_EQ(emVectorCounts[6], 1u);
  // There is no fresh() between the two events, so the frame already stands at the handler of
  // vector 6. event() writes the CLI at the frame's current EIP, which is 0x1060 here.
  EXPECT_EQ(event(6, {kCli}), 0) << "an emulated invalid opcode resumes too";
}

TEST_F(PMFaultTest, DivideErrorWorkarounds) {
  struct Row {
    const char* what;
    uint32_t limit, eip;
    std::vector<uint8_t> code;
    uint16_t bx;
    bool mended;
  };
  // One row meets every condition; each of the others breaks a single one: BX, the offset, the
  // segment limit, the divisor register or the opcode.
  const Row rows[] = {
      {"ZDBUI16 with BX 0: BX 1, retried", 0x78df, 0x4876, {0xf7, 0xf3}, 0, true},
      {"ZDBUI16 with BX not 0: reflected", 0x78df, 0x4876, {0xf7, 0xf3}, 5, false},
      {"another offset", 0x78df, 0x4878, {0xf7, 0xf3}, 0, false},
      {"another limit", 0xffff, 0x4876, {0xf7, 0xf3}, 0, false},
      {"DIV of another register", 0x78df, 0x4876, {0xf7, 0xf1}, 0, false},
      {"not a divide at all", 0x78df, 0x4876, {0x90, 0x90}, 0, false},
  };
  for (const Row& r : rows) {
    fresh();
    // The last argument is 0x00 where the data segment has 0x40, which makes this a 16-bit code
    // segment: F7 F3 divides by BX and not by EBX. It has to follow fresh(), which sets up the
    // usual descriptors.
    gdt(fixture::kCode0, fixture::descriptor(fixture::kCodeBase, r.limit, 0x9b, 0x00));
    frame().kernel.eip = r.eip;
    // The marked upper half shows that the workaround writes BX alone: 0xabcd0000 must become
    // 0xabcd0001.
    frame().ebx = 0xabcd0000u | r.bx;
    event(0, r.code);
    if (r.mended) {
      EXPECT_EQ(frame().ebx, 0xabcd0001u) << r.what;
      EXPECT_EQ(frame().kernel.eip, r.eip) << r.what << ": the divide is retried";
      EXPECT_EQ(delivered(), kNone) << r.what;
      EXPECT_NE(log_text().find("wnPMFault: Fixing ZDBUI16 Div zero\n"), std::string::npos) << r.what;
    } else {
      EXPECT_EQ(frame().ebx, 0xabcd0000u | r.bx) << r.what;
      EXPECT_EQ(delivered(), 0) << r.what;
    }
  }
}

TEST_F(PMFaultTest, DivideRangesOfWindows9x) {
  struct Row {
    const char* what;
    // Points at the global range itself, so the loop can fill it for one row and empty it again.
    DivZeroRange* range;
    uint16_t version;
    std::vector<uint8_t> code;
    const char* line;  // the range's line, or null: reflected
    // Expected values after the event. The registers start as 0x1111 and 0x2222, so a 0 or 1 here
    // is what the workaround put in place of a result or divisor.
    uint32_t eax, ecx;
  };
  // The ranges hold linear addresses, so the code base is added; the logged EIP remains the offset
  // 0x100.
  const uint32_t at = fixture::kCodeBase + kEventEip;
  // The forms differ in length: the two register divides take 2 bytes, the one with a memory
  // operand and 8-bit displacement takes 3.
  const std::vector<uint8_t> div_ecx = {0xf7, 0xf1}, div_mem = {0xf7, 0x75, 0x08}, idiv_ecx = {0xf7, 0xf9};
  const Row rows[] = {
      {"IOS", &IOSDivZeroRange, WIN_VERSION_95, div_ecx, "wnPMFault: Div zero Was IOS Bug\n", 0x1111, 0x2222},
      {"NDIS stall", &NDISStallDivZeroRange, WIN_VERSION_98, div_mem, "wnPMFault: Div zero Was NDIS STALL Bug\n", 0,
       0x2222},
      {"NDIS completion delay", &NDISCompDelayDivZeroRange1, WIN_VERSION_95, idiv_ecx,
       "wnPMFault: Div zero Was NDIS COMPDELAY Bug\n", 1, 0x2222},
      {"NDIS completion delay, the second", &NDISCompDelayDivZeroRange2, WIN_VERSION_95, div_ecx,
       "wnPMFault:Div zero Was NDIS COMPDELAY Bug\n", 0x1111, 1},
      {"no Windows 95/98 identified", &IOSDivZeroRange, WIN_VERSION_NONE, div_ecx, nullptr, 0x1111, 0x2222},
      {"Windows 3.1", &IOSDivZeroRange, WIN_VERSION_31, div_ecx, nullptr, 0x1111, 0x2222},
      {"not a divide", &IOSDivZeroRange, WIN_VERSION_95, {0x8b, 0xc1}, nullptr, 0x1111, 0x2222},
  };
  for (const Row& r : rows) {
    fresh();
    WinVersionNum = r.version;
    *r.range = DivZeroRange{at, at + 0x10};
    frame().eax = 0x1111;
    frame().ecx = 0x2222;
    event(0, r.code);
    *r.range = DivZeroRange{};
    // Range and version are globals, put back before the checks so that a failed or skipped check
    // cannot leave them set for a later row.
    WinVersionNum = WIN_VERSION_NONE;
    EXPECT_EQ(frame().eax, r.eax) << r.what;
    EXPECT_EQ(frame().ecx, r.ecx) << r.what;
    if (!r.line) {
      EXPECT_EQ(delivered(), 0) << r.what;
      continue;
    }
    EXPECT_EQ(delivered(), kNone) << r.what;
    // The skip must follow the decoded length: 0x102 for DIV ECX, 0x103 for the memory form.
    EXPECT_EQ(frame().kernel.eip, kEventEip + uint32_t(r.code.size())) << r.what << ": the divide's own length skipped";
    fixture::expect_in_order(log_text(), std::vector<std::string>{"wnPMFault: Div zero at EIP = 0x100\n", r.line});
  }
}

TEST_F(PMFaultTest, CoprocessorTraps) {
  // No coprocessor: the instruction is skipped.
  EXPECT_EQ(event(7, {0xd8, 0xc1}), 0);
  // D8 C1 is two bytes long. fresh() leaves HaveFPU at 0, which is what selects the skip.
  EXPECT_EQ(frame().kernel.eip, kEventEip + 2);
  EXPECT_EQ(delivered(), kNone);
  // The guest's own TS: its device-not-available handler.
  fresh();
  // Bit 3 of CR0 is TS. Set in the frame, it counts as the guest's own, and the trap belongs to
  // the guest's handler instead of being skipped.
  frame().kernel.cr0 |= 0x8;
  EXPECT_EQ(event(7, {0xd8, 0xc1}), 1);
  EXPECT_EQ(delivered(), 7);
  EXPECT_EQ(frame().kernel.esp, kFrameEsp - 12) << "no error code";
  // Trap 16: the saved status kept, the error pending, TS set.
  fresh();
  script::host().kernel_answer = 0x8081;
  EXPECT_EQ(event(16, {0x9b}), 0);
  EXPECT_TRUE(emFpu.error_pending);
  EXPECT_EQ(emFpu.saved_status, 0x8081);
  // The order counts too: the status word is fetched before TS is set.
  EXPECT_EQ(script::host().kernel_functions, (std::vector<uint32_t>{PMKF_GET_FPSW, PMKF_SET_TS}));
  // Trap 1 while the coprocessor steps: the step ends, its routine runs.
  fresh();
  // Builds by hand the state of a coprocessor step under way: an error pending, the instruction
  // being stepped with its routine, and the flag that claims the next debug trap.
  emFpu.error_pending = true;
  emFpu.stepped.routine = fixture::marking_routine;
  emFpSingleStep = true;
  // Emptied so that the comparison below sees just the calls made by the end of the step.
  script::host().kernel_functions.clear();
  EXPECT_EQ(event(1, {kNop}), 0);
  EXPECT_FALSE(emFpSingleStep);
  // The code at EIP is a NOP without a routine, so this run can come only from emFpu.stepped.
  EXPECT_EQ(routine_log.runs, 1);
  EXPECT_EQ(script::host().kernel_functions, (std::vector<uint32_t>{PMKF_SET_TS}));
}

TEST_F(PMFaultTest, DebugTrapReflectedOnlyForTheDebugStep) {
  struct Row {
    const char* what;
    bool debug_step, resumed;
    uint32_t pending;
    int vector;
  };
  // Reflection needs all three: the debug step on, a resume since the last emulated step, and no
  // step pending. The first row has them all and each later row lacks one.
  const Row rows[] = {
      {"debug step after a resume", true, true, EM_STEP_NONE, 1},
      {"no debug step", false, true, EM_STEP_NONE, kNone},
      {"not resumed since the last emulated step", true, false, EM_STEP_NONE, kNone},
      {"a step was pending", true, true, EM_STEP_SS_HELD, kNone},
  };
  for (const Row& r : rows) {
    fresh();
    emDebugStep = r.debug_step;
    emDispatch.resumed = r.resumed;
    emDispatch.pending_step = r.pending;
    event(1, {kNop});
    EXPECT_EQ(delivered(), r.vector) << r.what;
    // A held step is used up by the trap even though nothing is delivered; with no step pending
    // the state stays as it was.
    EXPECT_EQ(emDispatch.pending_step, r.pending == EM_STEP_SS_HELD ? EM_STEP_NONE : r.pending) << r.what;
  }
}

// A loaded SS needs two debug traps to clear: the first turns LOADED into HELD, the second HELD
// into NONE.
TEST_F(PMFaultTest, PendingStepsAdvance) {
  emDispatch.pending_step = EM_STEP_SS_LOADED;
  event(1, {kNop});
  EXPECT_EQ(emDispatch.pending_step, uint32_t(EM_STEP_SS_HELD));
  event(1, {kNop});
  EXPECT_EQ(emDispatch.pending_step, uint32_t(EM_STEP_NONE));
  // Trap 18 holds the next instruction like an SS load and goes on as a debug trap.
  EXPECT_EQ(event(18, {kCli}), 1);
  EXPECT_EQ(emDispatch.pending_step, uint32_t(EM_STEP_SS_HELD));
  // One trap 18 did both jobs: it left the hold and ran the CLI's routine.
  EXPECT_EQ(routine_log.runs, 1);
}

TEST_F(PMFaultTest, WriteIntoTheGdtIsSteppedWithTheSegmentWritable) {
  // DS covers the GDT: its host form is read-only.
  constexpr uint16_t kTables = 0x20;
  gdt(kTables, fixture::descriptor(fixture::kGdtBase, 0xffff, 0x93, 0x40));
  // Loads the guest's view of the segment into the cache; MapSelector then makes the host form and
  // its shadow selector. The frame must carry that shadow, since the module writes frames with the
  // host's selectors.
  ASSERT_EQ(GetDescriptor(&emSegs[EM_DS], kTables), 0);
  ASSERT_EQ(MapSelector(EM_DS, 1), 0);
  frame().ds = emShadowSel[EM_DS];
  // Drops the requests made by the mapping above, so the last SET_GDT_DSCR below belongs to the
  // event.
  requests.clear();
  // MOV [0x30], EAX: descriptor 6 of the GDT.
  EXPECT_EQ(event(13, {0x89, 0x05, 0x30, 0x00, 0x00, 0x00}), 0);
  EXPECT_EQ(emDispatch.pending_step, uint32_t(EM_STEP_TABLE_WRITE));
  EXPECT_TRUE(emWriteWatchActive());
  EXPECT_EQ(delivered(), kNone);
  EXPECT_EQ(frame().kernel.eip, kEventEip) << "the guest repeats the write";
  ASSERT_FALSE(requests_of(SET_GDT_DSCR).empty());
  // Bit 1 of a data segment's access byte is the writable bit.
  EXPECT_EQ(requests_of(SET_GDT_DSCR).back().dscr.access & 0x02, 0x02) << "installed writable";
  // The guest wrote descriptor 6; the step's trap ends the watch.
  emRemapped[EM_DS] = false;
  // The MOV is 6 bytes long: opcode, ModRM and a 32-bit displacement. The trap after it finds EIP
  // behind the write.
  frame().kernel.eip = kEventEip + 6;
  event(1, {kNop});
  EXPECT_EQ(emDispatch.pending_step, uint32_t(EM_STEP_NONE));
  EXPECT_FALSE(emWriteWatchActive());
  EXPECT_EQ(requests_of(SET_GDT_DSCR).back().dscr.access & 0x02, 0) << "read-only again";
  // A write through a segment that is not writable data is the guest's fault.
  fresh();
  // Access 0x91 is 0x93 without the writable bit, so the guest itself has no right to write here.
  gdt(fixture::kData0, fixture::descriptor(fixture::kDataBase, 0xffff, 0x91, 0x40));
  event(13, {0x89, 0x05, 0x30, 0x00, 0x00, 0x00}, 0);
  EXPECT_EQ(delivered(), 13);
  EXPECT_EQ(emDispatch.pending_step, uint32_t(EM_STEP_NONE));
}

// A routine that switches to the level-3 stack and level, then faults.
int half_switching_routine(DecodedInstruction*) {
  // Level, stack segment, ESP and the IRET flag are all changed before the fault, so that the test
  // can tell whether each one is put back.
  emCPL = 3;
  emSegs[EM_SS] = fixture::segment(fixture::kStack3, 0xf3, fixture::kUserStack, 0xffff, true);
  emFixedFrame().kernel.esp = 0x200;
  emInIret = true;
  // Control goes to the recovery point and not back to this routine, hence no return value.
  emRaiseException(12, 0);
}

TEST_F(PMFaultTest, FaultInARoutineIsDeliveredFromTheEventsFirstState) {
  emRoutineTable[R_CLI] = half_switching_routine;
  EXPECT_EQ(event(13, {kCli}), 1);
  // The vector is the 12 raised by the routine, not the 13 that brought the event in.
  EXPECT_EQ(delivered(), 12);
  EXPECT_EQ(emCPL, 0u);
  EXPECT_EQ(frame().kernel.ss, fixture::kStack0 | 2u) << "the old stack";
  EXPECT_EQ(frame().kernel.esp, kFrameEsp - 16);
  // The pushed EIP is that of the CLI itself, not of the byte after it, so the guest's handler can
  // return and retry.
  EXPECT_EQ(stacked(4), kEventEip);
  EXPECT_FALSE(emInIret) << "the fault ended the IRET";
}

TEST_F(PMFaultTest, GuestNTIOPLAndForcedIFComeBackFromTheDispatchState) {
  struct Row {
    const char* what;
    uint32_t frame_flags;
    bool guest_nt, if_forced_off, guest_iopl0;
    uint32_t want;
  };
  // NT is 0x4000, IOPL 0x3000, IF 0x200 and TF 0x100. In the first row 0x4302 loses NT and TF and
  // leaves 0x202. In the last one IOPL 3 survives although guest_iopl0 is set, because just the
  // given value 2 is turned back into 0.
  const Row rows[] = {
      {"the forced NT and TF dropped", 0x4302, false, false, false, 0x202},
      {"the guest's own NT kept", 0x4302, true, false, false, 0x4202},
      {"IF back after a forced-off resume", 0x4002, false, true, false, 0x202},
      {"IF as the frame says otherwise", 0x0002, false, false, false, 0x002},
      {"IOPL 2 given for the guest's 0 back to 0", 0x6202, false, false, true, 0x202},
      {"the guest's own IOPL 2 kept", 0x6202, false, false, false, 0x2202},
      {"an IOPL the guest changed kept", 0x7202, false, false, true, 0x3202},
  };
  for (const Row& r : rows) {
    fresh();
    frame().kernel.eflags = r.frame_flags;
    emDispatch.guest_nt = r.guest_nt;
    emDispatch.if_forced_off = r.if_forced_off;
    emDispatch.guest_iopl0 = r.guest_iopl0;
    // Trap 19 neither emulates nor delivers here, so vflags still holds the flags as taken from
    // the frame.
    event(19, {kNop});
    EXPECT_EQ(vflags, r.want) << r.what;
    // The mark serves one event; left set, it would turn IF on again after the guest had cleared
    // it.
    EXPECT_FALSE(emDispatch.if_forced_off) << r.what;
  }
}

// A hardware interrupt inside a nested task: the delivery clears NT, and the
// event that follows in the chain (no resume between) sees the handler's
// flags, not the task's.
TEST_F(PMFaultTest, TheNTADeliveryClearedHoldsForTheChainedEvent) {
  frame().kernel.eflags = 0x6202;
  // Makes the NT in the frame the guest's own; without this it would be dropped as the forced one.
  emDispatch.guest_nt = true;
  ASSERT_EQ(event(0x20, {kNop}, 1), 1);
  EXPECT_EQ(frame().kernel.eip, kHandlers + 0x20 * 0x10);
  // With no error code the stack holds EIP, CS and EFLAGS, which puts EFLAGS at offset 8.
  EXPECT_EQ(stacked(8) & 0x4000, 0x4000u) << "the task's NT on the handler's stack";
  EXPECT_FALSE(emDispatch.guest_nt);
  // Takes the same frame again as the next chained event would. No resume comes between that could
  // refresh guest_nt, so the delivery itself must have cleared it.
  emTakeProtectedModeGuest(frame());
  EXPECT_EQ(vflags & 0x4000, 0u) << "the handler runs without NT";
}

TEST_F(PMFaultTest, DoubleFaultResetIsWrittenBackAndResumed) {
  // An IDT too short for general protection's gate and the double fault's.
  emIDTR.limit = 8 * 6 - 1;
  // The limit of 47 covers gates 0 to 5, while gate 8 starts at byte 64 and gate 13 at byte 104. A
  // trace build ends the process at this point instead of resetting the guest.
  if (kTraceBuild) {
    EXPECT_EXIT(event(13, {kNop}, 0), KilledBySignal(SIGTERM), "");
    return;
  }
  EXPECT_EQ(event(13, {kNop}, 0), 0) << "the next event comes through the real-mode entry";
  EXPECT_TRUE(emInRealMode());
  // With CS F000 this is the processor's real-mode reset entry, F000:FFF0.
  EXPECT_EQ(frame().kernel.eip, 0xfff0u);
  EXPECT_EQ(emSegs[EM_CS].selector, 0xf000);
  EXPECT_EQ(frame().kernel.cr0, EM_CR0_ET);
}

int always_routine(DecodedInstruction*) { return 0; }

TEST_F(PMFaultTest, ChainsOfEmulatedInstructionsAreBounded) {
  emRoutineTable[R_CLI] = always_routine;
  // Two more CLIs than the bound, so the chain stops because of the bound and not for want of an
  // instruction to emulate.
  put(fixture::kCodeBase + kEventEip, std::vector<uint8_t>(EM_MAX_CHAINED + 2, kCli));
  // Trap 1 with a routine asks to be dispatched again, whereas an emulated trap 13 returns 0 and
  // would end the chain at once. The loop passes the frame back unchanged, as the real caller's
  // repeat would.
  frame().kernel.trapno = 1;
  uint32_t chained = 0;
  while (wnPMFault(&frame()) == 1) ++chained;
  // The last permitted instruction is emulated too, but its call returns 0 and so is not counted.
  EXPECT_EQ(chained, EM_MAX_CHAINED - 1);
  EXPECT_EQ(emDispatch.chain_breaks, 1u);
  EXPECT_EQ(frame().kernel.eip, kEventEip + EM_MAX_CHAINED) << "the guest resumes at the next instruction";
}

TEST_F(PMFaultTest, OwnFaultDuringAGuestAccessIsTheGuests) {
  // A separate frame, so the guest's fixed frame is not the one that carries the fault.
  EmEntryFrame own{};
  own.kernel.cs = 0x35;  // the emulator's code, RPL 1
  own.kernel.trapno = 14;
  own.kernel.error = 2;
  own.kernel.cr2 = 0x00345000;
  emGuestAccessArmed = true;
  EXPECT_EQ(fixture::raised_by([&] { wnPMFault(&own); }), 14);
  EXPECT_EQ(emRaisedError, 2u);
  EXPECT_EQ(emCR2, 0x00345000u);
  // Disarmed by the fault, so a later fault of the emulator is not mistaken for a guest access.
  EXPECT_FALSE(emGuestAccessArmed);
  // Under the probe: general protection for anything but a page fault.
  own.kernel.trapno = 13;
  // Starts at 0 so that the 13 below must have been written by emProbe.
  uint32_t vector = 0;
  EXPECT_FALSE(emProbe([](void* f) { wnPMFault(static_cast<EmEntryFrame*>(f)); }, &own, &vector));
  EXPECT_EQ(vector, 13u);
}

TEST_F(PMFaultTest, OwnFaultOtherwiseEndsTheEmulator) {
  EmEntryFrame own{};
  own.kernel.cs = 0x35;
  own.kernel.trapno = 13;
  // Here no guest access is armed, so nothing can take the fault over and the process ends.
  // EXPECT_EXIT runs the call in a child process.
  EXPECT_EXIT(wnPMFault(&own), KilledBySignal(SIGTERM), "");
  EXPECT_EQ(emDispatch.own_faults, 0u) << "counted in the child only";
}

}  // namespace
