// The task switch: the state saved into the old TSS and loaded from the new
// one, the back link, NT and the busy bits of each link mode, the refusals
// of emTaskGate, a new TSS's LDT, and task switches reached by CALL, JMP,
// IRET with NT and an IDT task gate.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decoder/operand_access.h"
#include "descriptors/segment_registers.h"
#include "exceptions/delivery.h"
#include "exceptions/iret.h"
#include "level_fixture.h"
#include "paging/tlb.h"
#include "script_host.h"
#include "startup/em_state.h"
#include "transfers/far_transfers.h"
#include "transfers/task_switch.h"

namespace {

using fixture::descriptor;
using fixture::gate;
using fixture::raised_by;
// kTS is the invalid-TSS vector, the usual refusal when the new task's TSS, or a selector taken
// from it, is unfit.
constexpr int kOk = fixture::kNoException, kGP = 13, kNP = 11, kTS = 10;
// The two TSSs lie 0x1000 apart, which lets fresh() clear both with one memset of 0x2000 bytes.
constexpr uint32_t kOldTss = 0x30000, kNewTss = 0x31000, kIdt = 0x14000;
using fixture::kCode0;
using fixture::kStack0;
constexpr uint16_t kData0 = 0x10, kOldTr = 0x60, kNewTr = 0x68, kTaskGateSel = 0x70,
                   kLdtSel = 0x78;
// Bit 14 of EFLAGS, nested task: it makes IRET return through the back link instead of popping a
// frame.
constexpr uint32_t kNT = 0x4000;

// The tests share one pair of tasks. fresh() makes the old one current with recognizable register
// values and writes a complete TSS for the new one; a test then triggers the switch, and the two
// expect functions compare the loaded state and the saved state with those values. The link mode's
// own effects, NT, back link and busy bits, are left to each test.
class TaskSwitchTest : public fixture::Levels {
 protected:
  void fresh() override {
    Levels::fresh();
    std::memset(guestLinear(kOldTss), 0, 0x2000);
    gdt(kData0, descriptor(fixture::kDataBase, 0xffff, 0x93, 0x40));
    // Access 0x8b is a busy 32-bit TSS, as the current task's must be, and 0x89 an available one.
    // Below, 0x85 is a task gate, which uses only its selector, and 0x82 an LDT.
    gdt(kOldTr, descriptor(kOldTss, 0x67, 0x8b));
    gdt(kNewTr, descriptor(kNewTss, 0x67, 0x89));
    gdt(kTaskGateSel, gate(kNewTr, 0, 0x85));
    gdt(kLdtSel, descriptor(fixture::kLdtBase, 0xfff, 0x82));
    // TR is set directly, with type 11 to agree with the busy descriptor in the GDT.
    emTR = tr_image{11, {}, kOldTss, 0x67};
    emTRSelector = kOldTr;
    emSegs[EM_DS].selector = emSegs[EM_ES].selector = emSegs[EM_FS].selector = emSegs[EM_GS].selector = kData0;
    // Register i gets 0x100 + i, so a value saved into the wrong slot is noticed. Index 4 is ESP,
    // which keeps 0x4000.
    for (uint32_t i = 0; i < 8; ++i)
      if (i != 4) *emGeneralRegister(i) = 0x100 + i;  // ESP stays the stack's
    vflags = 0x2;
    // All the enable bits are set, local and global, so that the clearing of the local ones alone
    // can be seen.
    emDR[7] = 0x7ff;
    emTLBFlushes = 0;
    // The new task: level 0 code at 0x500 with its own registers, LDT and CR3.
    field(kNewTss, 28, 0x9000);
    // Offsets of the 32-bit TSS: CR3 at 28, EIP at 32, EFLAGS at 36, the general registers from
    // 40, the segment selectors from 72 and the LDT selector at 96.
    field(kNewTss, 32, 0x500);
    field(kNewTss, 36, 0x246);
    for (uint32_t i = 0; i < 8; ++i) field(kNewTss, 40 + i * 4, 0xa00 + i);
    // In TSS order: ES, CS, SS, DS, FS, GS. CS carries RPL 2, which must load as level 0, and FS
    // is null to test that an empty register is accepted.
    const uint32_t selectors[] = {kData0, kCode0 | 2, kStack0, kData0, 0, kData0};
    for (uint32_t r = 0; r < 6; ++r) field(kNewTss, 72 + r * 4, selectors[r]);
    field(kNewTss, 96, kLdtSel);
  }
  void field(uint32_t linear, uint32_t offset, uint32_t value, uint32_t width = 4) {
    std::memcpy(guestLinear(linear + offset), &value, width);
  }
  uint32_t read(uint32_t linear, uint32_t offset, uint32_t width = 4) {
    uint32_t v = 0;
    std::memcpy(&v, guestLinear(linear + offset), width);
    return v;
  }
  // The low five bits of the access byte: the type and the system bit, without DPL and present. A
  // TSS reads as 0x09 when available and 0x0b when busy.
  uint8_t type_of(uint16_t selector) { return uint8_t(guest_entry(fixture::kGdtBase + selector) >> 40) & 0x1f; }
  // Decoding starts at offset 0 of the current CS whatever EIP holds, which decides the EIP values
  // saved by a switch.
  int run(const std::vector<uint8_t>& bytes, EmRoutine routine) {
    put(emSegs[EM_CS].base, bytes);
    EXPECT_EQ(decode(0, &insn), kOk);
    return raised_by([this, routine] { routine(&insn); });
  }
  void expect_new_task_loaded(const char* what) {
    EXPECT_EQ(frame().kernel.eip, 0x500u) << what;
    EXPECT_EQ(emSegs[EM_CS].selector, kCode0) << what << ": RPL 2 loaded as 0";
    EXPECT_EQ(emSegs[EM_CS].base, fixture::kCodeBase) << what;
    EXPECT_EQ(emSegs[EM_SS].base, fixture::kStackBase) << what;
    EXPECT_EQ(emSegs[EM_DS].base, fixture::kDataBase) << what;
    EXPECT_FALSE(emPresent(emSegs[EM_FS])) << what;
    EXPECT_EQ(*emGeneralRegister(0), 0xa00u) << what;
    // ESP is register 4 of the new image, hence 0xa00 + 4.
    EXPECT_EQ(frame().kernel.esp, 0xa04u) << what;
    EXPECT_EQ(emCR3, 0x9000u) << what;
    EXPECT_EQ(emLDTR.base, fixture::kLdtBase) << what;
    EXPECT_EQ(type_of(kLdtSel), 0x02) << what << ": the LDT descriptor's type untouched";
    EXPECT_EQ(emTRSelector, kNewTr) << what;
    EXPECT_EQ(emTR.base, kNewTss) << what;
    EXPECT_EQ(emTR.type, 11) << what;
    EXPECT_TRUE(emCR0 & 0x8) << what << ": TS";
    // The local enables are bits 0, 2, 4 and 6, so 0x7ff becomes 0x7aa and the global enables
    // survive the switch.
    EXPECT_EQ(emDR[7], 0x7ffu & ~0x55u) << what << ": the local breakpoints cleared";
    EXPECT_EQ(emCPL, 0u) << what;
    // fresh() set the count to 0, so this asks for exactly one flush in the whole switch.
    EXPECT_EQ(emTLBFlushes, 1u) << what;
  }
  // The register slots start at 40 and are 4 bytes wide, so ESP is at 40 + 4 * 4 = 56 and EDI at
  // 68. Selectors are compared as words. The caller passes the EIP after its instruction, where
  // the old task will resume.
  void expect_old_task_saved(const char* what, uint32_t eip) {
    EXPECT_EQ(read(kOldTss, 32), eip) << what;
    EXPECT_EQ(read(kOldTss, 40), 0x100u) << what << ": EAX";
    EXPECT_EQ(read(kOldTss, 56), 0x4000u) << what << ": ESP";
    EXPECT_EQ(read(kOldTss, 68), 0x107u) << what << ": EDI";
    EXPECT_EQ(read(kOldTss, 76, 2), kCode0) << what << ": CS";
    EXPECT_EQ(read(kOldTss, 80, 2), kStack0) << what << ": SS";
  }
  DecodedInstruction insn;
};

TEST_F(TaskSwitchTest, CallLinksTheNewTask) {
  // The selector names the TSS itself, with no gate between; the offset in the instruction is
  // unused.
  ASSERT_EQ(run({0x9a, 0, 0, 0, 0, kNewTr, 0}, emCALLF), kOk);
  expect_new_task_loaded("CALL to a TSS");
  expect_old_task_saved("CALL to a TSS", 7);
  EXPECT_EQ(read(kNewTss, 0, 2), kOldTr) << "the back link";
  EXPECT_TRUE(vflags & kNT);
  // The rest of EFLAGS is the new TSS's image; NT is added by the link and is not in that image.
  EXPECT_EQ(vflags & ~kNT, 0x246u);
  EXPECT_EQ(type_of(kNewTr), 0x0b) << "the new TSS busy";
  EXPECT_EQ(type_of(kOldTr), 0x0b) << "the old TSS stays busy";
}

TEST_F(TaskSwitchTest, JumpLeavesTheOldTaskAvailableAndNTClear) {
  ASSERT_EQ(run({0xea, 0, 0, 0, 0, kTaskGateSel, 0}, emJMPF), kOk);
  expect_new_task_loaded("JMP through a task gate");
  expect_old_task_saved("JMP through a task gate", 7);
  EXPECT_FALSE(vflags & kNT);
  EXPECT_EQ(read(kNewTss, 0, 2), 0u) << "no back link";
  EXPECT_EQ(type_of(kNewTr), 0x0b);
  EXPECT_EQ(type_of(kOldTr), 0x09) << "the old TSS available";
}

TEST_F(TaskSwitchTest, IretWithNTReturnsToTheBackLink) {
  // The CALL sets up what IRET needs: NT, the back link in the new TSS, and an old TSS that is
  // still busy.
  ASSERT_EQ(run({0x9a, 0, 0, 0, 0, kNewTr, 0}, emCALLF), kOk);
  *emGeneralRegister(0) = 0xbeef;
  ASSERT_EQ(run({0xcf}, emIret), kOk);
  EXPECT_EQ(emTRSelector, kOldTr);
  EXPECT_EQ(frame().kernel.eip, 7u) << "back after the CALL";
  EXPECT_EQ(*emGeneralRegister(0), 0x100u);
  EXPECT_EQ(emSegs[EM_CS].selector, kCode0);
  EXPECT_EQ(emSegs[EM_DS].base, fixture::kDataBase);
  // The flags were saved before the CALL set NT for the new task, so the old task gets its own
  // value back.
  EXPECT_EQ(vflags, 0x2u);
  EXPECT_EQ(type_of(kNewTr), 0x09) << "the task left is available";
  EXPECT_EQ(type_of(kOldTr), 0x0b);
  EXPECT_EQ(read(kNewTss, 40), 0xbeefu) << "the task left saved";
  EXPECT_EQ(read(kNewTss, 36) & kNT, 0u) << "saved without NT";
  // The new task's EIP was 0x500, but run() decodes the one-byte IRET at offset 0, so 1 is what
  // gets saved.
  EXPECT_EQ(read(kNewTss, 32), 1u) << "its EIP after the IRET";
  // With NT set and a back link to a TSS that is not busy: invalid TSS.
  fresh();
  // fresh() leaves the new TSS available. A back link must lead to a busy TSS, the opposite of
  // what CALL and JMP require.
  field(kOldTss, 0, kNewTr, 2);
  vflags = 0x2 | kNT;
  EXPECT_EQ(run({0xcf}, emIret), kTS);
  EXPECT_EQ(emRaisedError, kNewTr);
  EXPECT_EQ(emTRSelector, kOldTr);
}

TEST_F(TaskSwitchTest, TaskGateRefusals) {
  // Where d is 0 the descriptor from fresh() stays. The limits are one byte short of the minimum:
  // 0x66 is 103 bytes for the 32-bit TSS and 0x2a is 43 for the 16-bit one, whose available type
  // is 0x81.
  const struct {
    const char* what;
    uint16_t selector;
    uint64_t d;  // put at the selector when set
    int result;
    uint32_t error;
  } rows[] = {
      {"an LDT selector", kNewTr | 4, 0, kTS, kNewTr | 4},
      {"the null selector", 0, 0, kTS, 0},
      {"a code segment", kCode0, 0, kTS, kCode0},
      {"a busy TSS", kOldTr, 0, kTS, kOldTr},
      {"an available TSS not present", kNewTr, descriptor(kNewTss, 0x67, 0x09), kNP, kNewTr},
      {"a 32-bit TSS below 104 bytes", kNewTr, descriptor(kNewTss, 0x66, 0x89), kTS, kNewTr},
      {"a 16-bit TSS below 44 bytes", kNewTr, descriptor(kNewTss, 0x2a, 0x81), kTS, kNewTr},
  };
  for (const auto& r : rows) {
    fresh();
    if (r.d) gdt(r.selector, r.d);
    EXPECT_EQ(raised_by([&] { emTaskGate(r.selector, EM_TASK_DOLINK); }), r.result) << r.what;
    EXPECT_EQ(emRaisedError, r.error) << r.what;
    EXPECT_EQ(emTRSelector, kOldTr) << r.what;
  }
  // The new task's LDT: a selector with TI set, or not an LDT descriptor.
  for (uint16_t ldt : {uint16_t(kLdtSel | 4), kCode0}) {
    fresh();
    field(kNewTss, 96, ldt);
    EXPECT_EQ(raised_by([] { emTaskGate(kNewTr, EM_TASK_DOLINK); }), kTS) << ldt;
    // Only the RPL bits are removed and TI stays in the error code, so 0x7c is reported as 0x7c.
    EXPECT_EQ(emRaisedError, ldt & ~3u) << ldt;
  }
  // The task left needs room for the state saved into it, not a whole TSS.
  for (const auto& old : {std::pair<uint32_t, int>{0x5f, kOk}, std::pair<uint32_t, int>{0x5e, kTS}}) {
    fresh();
    emTR.limit = old.first;
    EXPECT_EQ(raised_by([] { emTaskGate(kNewTr, EM_TASK_JMP); }), old.second) << "old TSS limit " << old.first;
    EXPECT_EQ(emTRSelector, old.second == kOk ? kNewTr : kOldTr) << "old TSS limit " << old.first;
  }
  // A DPL-0 TSS from level 3.
  fresh();
  // Called directly, emTaskGate has no caller's level to judge, so this case goes through CALL.
  // The TSS's DPL of 0 refuses level 3 with a general protection fault and not with invalid TSS.
  emCPL = 3;
  emSegs[EM_CS] = fixture::segment(0x23, 0xfb, fixture::kCodeBase, 0xffff, true);
  gdt(0x23, descriptor(fixture::kCodeBase, 0xffff, 0xfb, 0x40));
  EXPECT_EQ(run({0x9a, 0, 0, 0, 0, kNewTr, 0}, emCALLF), kGP);
  EXPECT_EQ(emRaisedError, kNewTr);
}

TEST_F(TaskSwitchTest, SixteenBitTss) {
  // Limit 0x2b is exactly the 44 bytes a 16-bit TSS needs, and 0x81 its available type.
  gdt(kNewTr, descriptor(kNewTss, 0x2b, 0x81));
  // Removes the 32-bit image from fresh(), whose fields would otherwise be read at the 16-bit
  // offsets. The LDT selector at 42 stays 0, so the task has no LDT.
  std::memset(guestLinear(kNewTss), 0, 0x68);
  field(kNewTss, 14, 0x600, 2);
  field(kNewTss, 16, 0x202, 2);
  field(kNewTss, 18, 0x1234, 2);  // AX
  field(kNewTss, 26, 0x3000, 2);  // SP
  const uint16_t selectors[] = {kData0, kCode0, kStack0, kData0};
  // Words from offset 34: ES, CS, SS, DS. The format ends there but for the LDT selector.
  for (uint32_t r = 0; r < 4; ++r) field(kNewTss, 34 + r * 2, selectors[r], 2);
  emCR3 = 0x5000;
  *emGeneralRegister(0) = 0xffff0000;
  ASSERT_EQ(raised_by([] { emTaskGate(kNewTr, EM_TASK_JMP); }), kOk);
  EXPECT_EQ(frame().kernel.eip, 0x600u);
  EXPECT_EQ(*emGeneralRegister(0), 0xffff1234u) << "the low word only";
  EXPECT_EQ(emSegs[EM_SS].base, fixture::kStackBase);
  EXPECT_FALSE(emPresent(emSegs[EM_GS])) << "no FS or GS in a 16-bit TSS";
  EXPECT_EQ(emCR3, 0x5000u) << "no CR3 in a 16-bit TSS";
  EXPECT_EQ(emTR.type, 3);
  EXPECT_EQ(type_of(kNewTr), 0x03);
}

TEST_F(TaskSwitchTest, IdtTaskGateSwitchesTasks) {
  std::memset(guestLinear(kIdt), 0, 0x800);
  emIDTR = table_image{0x7ff, kIdt};
  // Access 0xe5 is a present task gate with DPL 3.
  const uint64_t task_gate = gate(kNewTr, 0, 0xe5);
  std::memcpy(guestLinear(kIdt + 0x30 * 8), &task_gate, 8);
  // emIntGate is called without an instruction being decoded, so the EIP set here is the one
  // saved.
  frame().kernel.eip = 0x22;
  ASSERT_EQ(raised_by([] { emIntGate(0x30, true); }), kOk);
  expect_new_task_loaded("INT 30h through a task gate");
  expect_old_task_saved("INT 30h through a task gate", 0x22);
  EXPECT_TRUE(vflags & kNT);
  EXPECT_EQ(read(kNewTss, 0, 2), kOldTr);
}

}  // namespace
