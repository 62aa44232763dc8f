// Delivery to the guest's handlers: the double-fault rule by class, the
// bound on nested deliveries, the reset of each build, the vector table, the
// IDT gate checks, a software interrupt out of a virtual-8086 task into level
// 0 with the stack switch, the error code's width, the probe, the per-vector
// counts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decoder/routine_table.h"
#include "descriptors/segment_registers.h"
#include "descriptors/test/descriptor_fixture.h"
#include "exceptions/delivery.h"
#include "exceptions/exception_state.h"
#include "exceptions/int_routines.h"
#include "exceptions/recovery.h"
#include "host/host_layer.h"
#include "runtime/build_kind.h"
#include "script_host.h"
#include "startup/em_state.h"

namespace {

using fixture::descriptor;
using fixture::gate;
using fixture::raised_by;
using testing::KilledBySignal;

constexpr uint32_t kIdt = 0x14000, kTss = 0x30000, kHandler = 0x1000;
constexpr uint32_t kVM = 0x20000, kTF = 0x100, kIF = 0x200, kNT = 0x4000, kIOPL3 = 0x3000;

// Sets up a guest whose results can be read back: each gate has its own handler offset, the TSS
// names a level-0 stack, and EIP differs from the instruction's start. Cases that loop over rows
// call fresh again, so that a delivery or reset in one row does not leak into the next.
class DeliveryTest : public fixture::Descriptors {
 protected:
  void SetUp() override {
    Descriptors::SetUp();
    fresh();
    // The fixture empties the routine table: the slots this part fills.
    emRoutineTable[R_INT] = emINT;
    emRoutineTable[R_INTO] = emINTO;
  }
  // Each case's start: protected mode at level 0, the IDT's handlers, the TSS.
  void fresh() {
    protected_mode(true);
    emCPL = 0;
    emExcClass = 0;
    std::memset(emVectorCounts, 0, sizeof emVectorCounts);
    std::memset(guestLinear(kIdt), 0, 0x800);
    std::memset(guestLinear(kTss), 0, 0x68);
    // The limit is the last byte of 256 gates of 8 bytes, the 0x800 bytes cleared above.
    emIDTR = table_image{0x7ff, kIdt};
    gdt(0x08, descriptor(0, 0xfffff, 0x9b, 0xc0));           // flat 32-bit code, DPL 0
    gdt(0x18, descriptor(fixture::kStackBase, 0xffff, 0x93, 0x40));  // the level-0 stack
    // The TSS's level-0 stack.
    const uint32_t esp0 = 0x8000, ss0 = 0x18;
    // A 32-bit TSS holds the level-0 ESP at offset 4 and its SS at offset 8. A delivery from level
    // 3 takes its new stack from here.
    std::memcpy(guestLinear(kTss + 4), &esp0, 4);
    std::memcpy(guestLinear(kTss + 8), &ss0, 4);
    emTR = tr_image{11, {}, kTss, 0x67};
    // The offset tells which vector was entered: 13 lands at 0x1000 + 0xd0 = 0x10d0. The other
    // gates stay zero and thus not present.
    for (uint32_t v : {0u, 8u, 10u, 11u, 13u, 14u}) idt(v, gate(0x08, kHandler + v * 0x10, 0x8e));
    emSegs[EM_SS] = fixture::segment(0x18, 0x93, fixture::kStackBase, 0xffff, true);
    frame().kernel.esp = 0x4000;
    frame().kernel.eip = 0x123;
    // Three bytes before EIP, so the pushed value shows its source: a fault pushes 0x120, while a
    // direct call of emIntGate pushes 0x123.
    emInstructionStart = 0x120;
  }
  void idt(uint32_t vector, uint64_t d) { std::memcpy(guestLinear(kIdt + vector * 8), &d, 8); }
  // Word 0 is the last dword pushed. The index steps by 4 bytes, so this fits only frames built by
  // 32-bit gates.
  uint32_t stack_word(uint32_t i) {
    uint32_t w;
    std::memcpy(&w, guestLinear(emSegs[EM_SS].base + frame().kernel.esp + i * 4), 4);
    return w;
  }
  void expect_reset_state() {
    EXPECT_EQ(frame().kernel.eip, 0xfff0u);
    EXPECT_EQ(frame().edx, 0x300u);
    // The OR is zero only if every one of these registers is zero.
    EXPECT_EQ(frame().eax | frame().ecx | frame().ebx | frame().ebp | frame().esi | frame().edi | frame().kernel.esp, 0u);
    EXPECT_EQ(vflags, 2u);
    EXPECT_EQ(emIDTR.base, 0u);
    // The real-mode vector table again: 256 entries of 4 bytes end at 0x3ff.
    EXPECT_EQ(emIDTR.limit, 0x3ff);
    EXPECT_EQ(emCR0, 0x10u);
    EXPECT_EQ(emDR[7], 0u);
    EXPECT_EQ(emCPL, 0u);
    EXPECT_EQ(emSegs[EM_CS].selector, 0xf000);
    EXPECT_EQ(emSegs[EM_CS].base, 0xf0000u);
    for (int r : {EM_ES, EM_SS, EM_DS, EM_FS, EM_GS}) EXPECT_EQ(emSegs[r].base, 0u) << r;
    EXPECT_EQ(emExcClass, 0u);
  }
};

TEST_F(DeliveryTest, TheDoubleFaultRuleByClass) {
  const struct {
    const char* what;
    uint32_t in_progress;  // the class of the delivery in progress
    uint32_t vector, error;
    bool delivered;
  } rows[] = {
      {"nothing in progress: a divide error", 0, 0, 0, true},
      {"a #GP while a #GP is delivered (class 1)", 1, 13, 0, true},
      {"a #GP while a #DE is delivered", 2, 13, 0, true},
      {"a #PF while a #GP is delivered", 1, 14, 0, true},
      {"a hardware interrupt while a #DE is delivered", 2, 0x21, 1, true},
      {"a #DE while a #DE is delivered", 2, 0, 0, false},
      {"a #TS (class 2) while a #NP is delivered", 2, 10, 0, false},
  };
  for (const auto& r : rows) {
    if (!r.delivered && kTraceBuild) continue;  // the trace build's report and exit: below
    fresh();
    idt(0x21, gate(0x08, kHandler + 0x210, 0x8e));
    // Setting the class by hand stands for a delivery that has not finished, without having to
    // provoke a first fault.
    emExcClass = r.in_progress;
    const int v = raised_by([&] { emException(r.vector, r.error, emPushesError(r.vector)); });
    if (r.delivered) {
      EXPECT_EQ(v, int(r.vector)) << r.what;
      EXPECT_EQ(frame().kernel.eip, kHandler + r.vector * 0x10) << r.what;
      // When an error code is pushed it takes word 0 and moves EIP up to word 1.
      EXPECT_EQ(stack_word(emPushesError(r.vector) ? 1 : 0), 0x120u) << r.what << ": EIP at the instruction start";
      EXPECT_EQ(emExcClass, 0u) << r.what;
    } else {
      // The reset comes back with 13 whatever vector was raised, so it is the register state that
      // proves it. Vector 8 has a present gate, yet its handler is not entered.
      EXPECT_EQ(v, 13) << r.what;
      expect_reset_state();
    }
  }
}

TEST_F(DeliveryTest, TheTraceBuildReportsTheDoubleFaultAndEnds) {
  if (!kTraceBuild) {
    emExcClass = 2;
    EXPECT_EQ(raised_by([&] { emException(0, 0, false); }), 13) << "the release build resets";
    expect_reset_state();
    return;
  }
  emExcClass = 2;
  // The statement runs in a child process, so ending the emulator there does not end the test run.
  EXPECT_EXIT(emException(0, 0, false), KilledBySignal(SIGTERM), "");
}

TEST_F(DeliveryTest, NestedDeliveriesAreBounded) {
  // Every delivery faults again: no gate is present for #GP.
  idt(13, gate(0x08, kHandler, 0x0e));
  // Access 0x0e is 0x8e with the present bit clear. Delivering 13 therefore raises 11, whose own
  // gate is absent too, so no delivery can complete and the sequence has to be cut off.
  idt(11, gate(0x08, kHandler, 0x0e));
  if (kTraceBuild) {
    EXPECT_EXIT(emException(13, 0, true), KilledBySignal(SIGTERM), "");
    return;
  }
  EXPECT_EQ(raised_by([&] { emException(13, 0, true); }), 13);
  expect_reset_state();
}

TEST_F(DeliveryTest, AtTheStacksFloorNothingMoreIsDelivered) {
  // The gate for vector 13 is present and would work: only the host's answer about the stack keeps
  // the handler from being entered.
  script::host().stack_at_floor = true;
  if (kTraceBuild) {
    EXPECT_EXIT(emException(13, 0, true), KilledBySignal(SIGTERM), "");
    return;
  }
  EXPECT_EQ(raised_by([&] { emException(13, 0, true); }), 13);
  expect_reset_state();
  // The vector is logged in hexadecimal, so 13 shows as d.
  EXPECT_NE(log_text().find("emException: the emulator's stack is at its floor, vector d\n"), std::string::npos);
}

TEST_F(DeliveryTest, RealModeThroughTheVectorTable) {
  real_mode();
  emSegs[EM_SS] = fixture::segment(0x6000, 0x93, fixture::kStackBase, 0xffff, false);
  // An entry is the offset followed by the segment, 4 bytes in all, so vector 0x21 lies at linear
  // address 0x84.
  const uint16_t entry[2] = {0x5678, 0x1234};
  std::memcpy(guestLinear(0x21 * 4), entry, 4);
  // The carry flag is set as well, to show that entering the handler clears TF and IF but leaves
  // the other flags alone.
  vflags = 0x2 | kIF | kTF | 0x1;
  frame().kernel.esp = 0x100;
  emIntGate(0x21, true);
  EXPECT_EQ(emSegs[EM_CS].selector, 0x1234);
  EXPECT_EQ(emSegs[EM_CS].base, 0x12340u);
  EXPECT_EQ(frame().kernel.eip, 0x5678u);
  // Three words of 2 bytes: 0x100 - 6 = 0xfa.
  EXPECT_EQ(frame().kernel.esp, 0xfau);
  uint16_t pushed[3];
  std::memcpy(pushed, guestLinear(fixture::kStackBase + 0xfa), 6);
  EXPECT_EQ(pushed[0], 0x123) << "IP";
  EXPECT_EQ(pushed[1], uint16_t(fixture::kCodeBase >> 4)) << "CS";
  EXPECT_EQ(pushed[2], 0x2 | kIF | kTF | 0x1) << "FLAGS";
  EXPECT_EQ(vflags, 0x3u) << "TF and IF cleared";
}

// The error code goes on at the width of the frame the gate builds, whatever
// the handler's code segment is; real mode pushes none.
TEST_F(DeliveryTest, TheErrorCodeTakesTheGatesWidth) {
  const struct {
    const char* what;
    uint8_t gate_access;
    uint8_t code_flags;  // the handler's code segment: 0x40 32-bit, 0 16-bit
    uint32_t width;      // bytes of each word pushed
  } rows[] = {
      {"32-bit gate, 32-bit code", 0x8e, 0x40, 4},
      {"16-bit gate, 32-bit code", 0x86, 0x40, 2},
      {"32-bit trap gate, 16-bit code", 0x8f, 0x00, 4},
      {"16-bit trap gate, 16-bit code", 0x87, 0x00, 2},
  };
  for (const auto& r : rows) {
    fresh();
    gdt(0x08, descriptor(0, 0xffff, 0x9b, r.code_flags));
    idt(13, gate(0x08, kHandler + 13 * 0x10, r.gate_access));
    vflags = 0x2 | kIF;
    // The high half of the error code is nonzero so that the width shows: a 32-bit gate pushes
    // 0xabcd0058, a 16-bit one only 0x0058.
    ASSERT_EQ(raised_by([&] { emException(13, 0xabcd0058, true); }), 13) << r.what;
    // Error code, EIP, CS and EFLAGS make four words, so ESP ends at 0x3ff0 for a 32-bit gate and
    // 0x3ff8 for a 16-bit one.
    EXPECT_EQ(frame().kernel.esp, 0x4000 - 4 * r.width) << r.what;
    // Zeroed first, because a 16-bit frame fills only the low two bytes of each element.
    uint32_t pushed[4] = {};
    for (uint32_t i = 0; i < 4; ++i)
      std::memcpy(&pushed[i], guestLinear(fixture::kStackBase + frame().kernel.esp + i * r.width), r.width);
    const uint32_t mask = r.width == 4 ? 0xffffffffu : 0xffffu;
    EXPECT_EQ(pushed[0], 0xabcd0058 & mask) << r.what << ": the error code";
    EXPECT_EQ(pushed[1], 0x120u) << r.what << ": EIP";
    EXPECT_EQ(pushed[2], 0x08u) << r.what << ": CS";
    EXPECT_EQ(pushed[3], 0x2 | kIF) << r.what << ": EFLAGS";
  }
  // Real mode: FLAGS, CS and IP only.
  fresh();
  real_mode();
  emSegs[EM_SS] = fixture::segment(0x6000, 0x93, fixture::kStackBase, 0xffff, false);
  const uint16_t entry[2] = {0x5678, 0x1234};
  std::memcpy(guestLinear(13 * 4), entry, 4);
  frame().kernel.esp = 0x100;
  ASSERT_EQ(raised_by([&] { emException(13, 0, true); }), 13);
  // The push flag is set, yet ESP drops by 6 bytes and not 8: no error code follows FLAGS, CS and
  // IP.
  EXPECT_EQ(frame().kernel.esp, 0xfau);
  EXPECT_EQ(frame().kernel.eip, 0x5678u);
}

// A bad gate is reported with an error that names the IDT entry: vector 0x40 times 8 plus the IDT
// bit 2 gives 0x202. Faults found in the handler's code segment carry that selector instead, or 0
// for a null selector or an offset past the limit.
TEST_F(DeliveryTest, IdtGateChecks) {
  const struct {
    const char* what;
    uint32_t cpl;
    uint64_t gate;
    uint32_t fault, error;  // the fault delivered through vector 13 or 11 instead
    uint32_t code_limit;    // of the gates' code segment
    bool raised;            // by the handler's checks: raised from the first state, the dispatcher delivers it
  } rows[] = {
      {"a call gate in the IDT", 0, gate(0x08, kHandler, 0x8c), 13, 0x40 * 8 + 2, 0xfffff, false},
      {"a soft INT through a DPL-0 gate at level 3", 3, gate(0x08, kHandler, 0x8e), 13, 0x40 * 8 + 2, 0xfffff, false},
      {"a gate not present", 0, gate(0x08, kHandler, 0x0e), 11, 0x40 * 8 + 2, 0xfffff, false},
      {"a gate to a null selector", 0, gate(0x00, kHandler, 0x8e), 13, 0, 0xfffff, true},
      {"an offset beyond the code segment", 0, gate(0x08, 0x20000, 0x8e), 13, 0, 0xffff, true},
      {"a handler's code segment not present", 0, gate(0x50, kHandler, 0x8e), 11, 0x50, 0xfffff, true},
  };
  for (const auto& r : rows) {
    fresh();
    // The small segment ends at 0xffff, which puts the gate's offset 0x20000 outside it. The flat
    // one would accept that offset.
    gdt(0x08, r.code_limit == 0xffff ? descriptor(0, 0xffff, 0x9b, 0x40) : descriptor(0, 0xfffff, 0x9b, 0xc0));
    emCPL = r.cpl;
    idt(0x40, r.gate);
    emCPL = r.cpl;
    // Without these the guest would claim level 3 while running on level-0 segments. The fault's
    // delivery then has to switch to the TSS's stack, where the pushed error is looked for.
    if (r.cpl == 3) {
      // Level 3 code: its stack at level 3, the fault's handler at level 0.
      gdt(0x20, descriptor(fixture::kStackBase, 0xffff, 0xf3, 0x40));
      emSegs[EM_SS] = fixture::segment(0x23, 0xf3, fixture::kStackBase, 0xffff, true);
      emSegs[EM_CS] = fixture::segment(0x2b, 0xfb, 0, 0xfffff, true);
    }
    // Access 0x1b is 0x9b with the present bit clear.
    gdt(0x50, descriptor(0, 0xfffff, 0x1b, 0xc0));
    EXPECT_EQ(raised_by([&] { emIntGate(0x40, true); }), int(r.fault)) << r.what;
    if (r.raised) {
      EXPECT_EQ(frame().kernel.eip, 0x123u) << r.what << ": nothing changed";
      EXPECT_EQ(emRaisedError, r.error) << r.what;
      // Plays the dispatcher's part: the first call only raised the fault, and this one delivers
      // it with the error that was kept.
      EXPECT_EQ(raised_by([&] { emException(r.fault, emRaisedError, true); }), int(r.fault)) << r.what;
    }
    EXPECT_EQ(stack_word(0), r.error) << r.what << ": the error pushed";
    EXPECT_EQ(frame().kernel.eip, kHandler + r.fault * 0x10) << r.what;
  }
}

TEST_F(DeliveryTest, Int21InAVirtual8086TaskEntersLevelZero) {
  // Both have DPL 3, which a software interrupt from level 3 needs. They differ only in the gate
  // type, and so in what happens to IF.
  for (uint8_t type : {0xee, 0xef}) {  // DPL-3 interrupt and trap gates
    fresh();
    v86_task();
    emCPL = 3;
    // IOPL 3 lets the task issue INT n at all. TF, NT and IF are set so that their clearing in the
    // live flags can be told from their survival in the pushed copy.
    vflags |= kIOPL3 | kTF | kNT | kIF;
    emSegs[EM_SS] = SegmentCache{};
    emSetRealModeSegment(&emSegs[EM_SS], 0x7000, EM_ATTR_V86);
    frame().kernel.esp = 0xfffe;
    idt(0x21, gate(0x08, 0x2000, type));
    ASSERT_EQ(raised_by([&] { emIntGate(0x21, true); }), fixture::kNoException) << int(type);
    EXPECT_EQ(emCPL, 0u);
    EXPECT_EQ(vflags & (kVM | kTF | kNT), 0u);
    EXPECT_EQ((vflags & kIF) != 0, type == 0xef) << "IF cleared by an interrupt gate only";
    EXPECT_EQ(emSegs[EM_CS].selector, 0x08);
    EXPECT_EQ(frame().kernel.eip, 0x2000u);
    EXPECT_EQ(emSegs[EM_SS].selector, 0x18);
    // The frame starts at the TSS's ESP, not the task's: 0x8000 - 36 = 0x7fdc.
    EXPECT_EQ(frame().kernel.esp, 0x8000u - 9 * 4);
    // From the lowest address up: EIP, CS, EFLAGS, ESP, SS, ES, DS, FS and GS. The four data
    // segments are pushed only when leaving a virtual-8086 task, the same nine dwords an IRET back
    // into it pops.
    const uint32_t want[9] = {0x123, fixture::kCodeBase >> 4, 0x2 | kVM | kIOPL3 | kTF | kNT | kIF, 0xfffe, 0x7000,
                              fixture::kDataBase >> 4, fixture::kDataBase >> 4, fixture::kDataBase >> 4,
                              fixture::kDataBase >> 4};
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(stack_word(i), want[i]) << int(type) << " word " << i;
    // Their real-mode values mean nothing to a protected-mode handler, so they are left not
    // present after being saved.
    for (int r : {EM_ES, EM_DS, EM_FS, EM_GS}) EXPECT_FALSE(emPresent(emSegs[r])) << r;
  }
}

TEST_F(DeliveryTest, AVirtual8086IntWithoutIopl3IsRefused) {
  v86_task();
  emCPL = 3;
  emSetRealModeSegment(&emSegs[EM_SS], 0x7000, EM_ATTR_V86);
  frame().kernel.esp = 0xfffe;
  // The gate itself would allow level 3, so the refusal can come only from the task's IOPL.
  idt(0x21, gate(0x08, 0x2000, 0xee));
  EXPECT_EQ(raised_by([&] { emIntGate(0x21, true); }), 13);
  EXPECT_EQ(emCPL, 0u) << "the #GP's handler at level 0";
  EXPECT_EQ(stack_word(0), 0u) << "error 0";
  EXPECT_EQ(frame().kernel.eip, kHandler + 13 * 0x10);
}

TEST_F(DeliveryTest, UnderTheProbeTheReportGoesOn) {
  // Vector 13 has a working gate here, but an armed probe must win over delivery: a report that
  // reads memory may not push a frame on the guest's stack.
  EXPECT_FALSE(emProbeCall("DumpWords", [] { emException(13, 0, true); }));
  EXPECT_NE(log_text().find("CATCH_FAULT:Exception caught DumpWords.\n"), std::string::npos);
  EXPECT_EQ(emVectorCounts[13], 0u) << "nothing delivered";
}

TEST_F(DeliveryTest, EveryVectorIsCounted) {
  // A vector well above the processor's own exceptions, to show that software interrupts are
  // counted over the whole table.
  idt(0xf0, gate(0x08, kHandler, 0x8f));
  const uint32_t before = emVectorCounts[0xf0];
  ASSERT_EQ(raised_by([&] { emIntGate(0xf0, true); }), fixture::kNoException);
  EXPECT_EQ(emVectorCounts[0xf0], before + 1);
}

TEST_F(DeliveryTest, IntRoutinesDeliverFromTheEndOfTheInstruction) {
  const struct {
    const char* what;
    std::vector<uint8_t> code;
    uint32_t flags;
    uint32_t vector;  // delivered, or 0 for none
  } rows[] = {
      {"INT 21h", {0xcd, 0x21}, 0x2, 0x21},
      {"INT3", {0xcc}, 0x2, 3},
      {"INTO with OF set", {0xce}, 0x802, 4},
      {"INTO with OF clear", {0xce}, 0x2, 0},
  };
  for (const auto& r : rows) {
    real_mode();
    emSegs[EM_SS] = fixture::segment(0x6000, 0x93, fixture::kStackBase, 0xffff, false);
    frame().kernel.esp = 0x100;
    for (uint16_t v : {3, 4, 0x21}) {
      // Each handler's offset is 0x100 plus its vector, so EIP alone tells which one was entered:
      // INT 21h ends at 0x121.
      const uint16_t entry[2] = {uint16_t(0x100 + v), 0x1234};
      std::memcpy(guestLinear(v * 4u), entry, 4);
    }
    DecodedInstruction insn;
    put(emSegs[EM_CS].base, r.code);
    ASSERT_EQ(decode(0, &insn), fixture::kNoException) << r.what;
    vflags = r.flags;
    ASSERT_NE(insn.routine, nullptr) << r.what;
    ASSERT_EQ(raised_by([&] { insn.routine(&insn); }), fixture::kNoException) << r.what;
    // An INTO that is not taken pushes nothing and only steps over its single byte.
    if (!r.vector) {
      EXPECT_EQ(frame().kernel.eip, uint32_t(r.code.size())) << r.what << ": on after it";
      continue;
    }
    EXPECT_EQ(frame().kernel.eip, 0x100 + r.vector) << r.what;
    uint16_t ip;
    // IP is the last of the three words pushed, so it lies at the new stack top, 0x100 - 6. It
    // must equal the instruction's length, since the code was decoded at offset 0.
    std::memcpy(&ip, guestLinear(fixture::kStackBase + 0xfa), 2);
    EXPECT_EQ(ip, r.code.size()) << r.what << ": the return address";
  }
}

TEST_F(DeliveryTest, TheKernelDebuggerInterruptsInProtectedMode) {
  // AX 0x7F, the debugger's fault check: INT 41h answers AX 0, INT 68h
  // leaves it; neither is delivered to the guest.
  for (uint8_t n : {0x41, 0x68}) {
    // The high half is nonzero to show that an answer in AX leaves the rest of EAX alone.
    frame().eax = 0x1234007f;
    DecodedInstruction insn;
    ASSERT_EQ(decode_bytes({0xcd, n}, &insn), fixture::kNoException);
    ASSERT_EQ(raised_by([&] { insn.routine(&insn); }), fixture::kNoException);
    EXPECT_EQ(frame().eax, n == 0x41 ? 0x12340000u : 0x1234007fu) << std::hex << int(n);
    EXPECT_EQ(frame().kernel.eip, 2u) << "consumed: on after the instruction";
  }
  // One each, although emIntGate never saw them: emINT counts the two vectors itself.
  EXPECT_EQ(emVectorCounts[0x41], 1u);
  EXPECT_EQ(emVectorCounts[0x68], 1u);
}

}  // namespace
