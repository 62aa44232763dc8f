// Far CALL, JMP and RET on the guest's descriptors: direct targets, call
// gates with the stack switch and parameter copy, the return to an outer
// level with the data registers nulled, and refusals that leave the guest's
// state as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "descriptors/segment_registers.h"
#include "level_fixture.h"
#include "memory/segment_load.h"
#include "script_host.h"
#include "startup/em_state.h"
#include "transfers/far_transfers.h"

namespace {

using fixture::descriptor;
using fixture::gate;
using fixture::raised_by;
using fixture::segment;
// kOk is what raised_by gives when the routine raised nothing, and the others are x86 exception
// vectors, so one integer comparison covers both success and the exact fault.
constexpr int kOk = fixture::kNoException, kGP = 13, kNP = 11, kSS = 12, kUD = 6;
using namespace fixture;  // the levels' selectors and bases
// Linear base of the current TSS. Its 0x68 bytes hold the level-0 stack that a call gate to level
// 0 switches to.
constexpr uint32_t kTss = 0x30000;
// Index 7 with RPL 3. The data registers of a level-3 caller hold it, and the descriptor behind it
// has DPL 3.
constexpr uint16_t kData3 = 0x3b;

// Appends the offset, size / 8 bytes with the low byte first, and then the selector. {0x9a} with
// size 32, selector 0x40 and offset 0x1234 becomes 9a 34 12 00 00 40 00: seven bytes, hence the
// return EIP of 7 that the tests expect.
std::vector<uint8_t> far_pointer(std::vector<uint8_t> op, uint32_t size, uint16_t selector, uint32_t offset) {
  for (uint32_t i = 0; i < size / 8; ++i) op.push_back(uint8_t(offset >> (8 * i)));
  op.push_back(uint8_t(selector));
  op.push_back(uint8_t(selector >> 8));
  return op;
}

// Each case starts from fresh(), moves to level 3 if it needs to, puts its own descriptors into
// the GDT and then executes one instruction through run(). The order matters: fresh() empties the
// GDT, so descriptors go in after it, and run() writes the code at the base of the CS that is
// current at that moment.
class FarTransferTest : public fixture::Levels {
 protected:
  // The base version runs first because it clears the whole GDT; the kData3 descriptor would be
  // lost if it were set before. SetUp reaches this override through the virtual call, and tests
  // call it again between cases.
  void fresh() override {
    Levels::fresh();
    gdt(kData3, descriptor(fixture::kDataBase, 0xffff, 0xf3, 0x40));
    std::memset(guestLinear(kTss), 0, 0x68);
    // ESP0 at offset 4 and SS0 at offset 8 of a 32-bit TSS are the stack for entry to level 0.
    // 0x8000 differs from the 0x4000 that ESP starts with, so a stack switch shows in ESP.
    const uint32_t esp0 = 0x8000, ss0 = kStack0;
    std::memcpy(guestLinear(kTss + 4), &esp0, 4);
    std::memcpy(guestLinear(kTss + 8), &ss0, 4);
    // Type 11 is a busy 32-bit TSS, and the limit 0x67 covers its 104 bytes.
    emTR = tr_image{11, {}, kTss, 0x67};
    // With EIP at 0 a pushed return address equals the length of the instruction.
    frame().kernel.eip = 0;
  }
  // Puts the guest at level 3 by writing the segment caches directly, with no descriptor load. The
  // selectors match descriptors that fresh() left in the GDT, so a later reload finds the same
  // segments. ESP is not touched: it stays at 0x4000, now relative to the user stack's base.
  void level3() {
    emCPL = 3;
    emSegs[EM_CS] = segment(kCode3, 0xfb, kUserCode, 0xffff, true);
    emSegs[EM_SS] = segment(kStack3, 0xf3, kUserStack, 0xffff, true);
    for (int r : {EM_ES, EM_DS, EM_FS, EM_GS}) emSegs[r] = segment(kData3, 0xf3, fixture::kDataBase, 0xffff, true);
  }
  // The instruction's bytes at CS:0 decoded and run by routine: the vector raised, or kOk.
  int run(const std::vector<uint8_t>& bytes, EmRoutine routine) {
    // The bytes go to the base of the current CS, so level3() has to come before run(), or the
    // decoder would read from the user segment what was written into the level-0 one.
    put(emSegs[EM_CS].base, bytes);
    EXPECT_EQ(decode(0, &insn), kOk);
    return raised_by([this, routine] { routine(&insn); });
  }
  // Reads relative to the SS of the moment, so after a stack switch it shows the new stack. For a
  // width of 2 the upper half stays 0 from the initial value.
  uint32_t stack_at(uint32_t offset, uint32_t width = 4) {
    uint32_t w = 0;
    std::memcpy(&w, guestLinear(emSegs[EM_SS].base + offset), width);
    return w;
  }
  // Writes at rising addresses, so the list reads in the order in which the instruction pops it.
  // The comma keeps the advance of offset inside the loop's single statement.
  void stack_put(uint32_t offset, std::initializer_list<uint32_t> dwords) {
    for (uint32_t d : dwords) std::memcpy(guestLinear(emSegs[EM_SS].base + offset), &d, 4), offset += 4;
  }
  DecodedInstruction insn;
};

// Each row runs once as CALL and once as JMP, since the checks on a direct target are the same for
// both; the two differ only in what is pushed.
TEST_F(FarTransferTest, DirectCallsAndJumps) {
  // The target is placed at 0x40 in every row, also where the selector points elsewhere (0x03,
  // 0x800). In the access bytes 0x9b is present DPL-0 code, 0xfb the same at DPL 3, 0x9f
  // conforming, 0x93 data, and 0x1b is 0x9b without the present bit. The error code is the
  // selector with its RPL cleared, 0x43 giving 0x40, but 0 for a null selector or an offset beyond
  // the limit.
  const struct {
    const char* what;
    bool user;  // from level 3, else level 0
    uint64_t target;
    uint16_t selector;
    uint32_t offset;
    int result;
    uint32_t error;
  } rows[] = {
      {"DPL-0 code from level 0", false, descriptor(0x80000, 0xffff, 0x9b, 0x40), 0x40, 0x1234, kOk, 0},
      {"RPL 2 counts as 0", false, descriptor(0x80000, 0xffff, 0x9b, 0x40), 0x42, 0x1234, kOk, 0},
      {"RPL 3 to DPL-0 code", false, descriptor(0x80000, 0xffff, 0x9b, 0x40), 0x43, 0x1234, kGP, 0x40},
      {"DPL-3 code from level 3", true, descriptor(0x80000, 0xffff, 0xfb, 0x40), 0x43, 0x10, kOk, 0},
      {"DPL-0 code from level 3", true, descriptor(0x80000, 0xffff, 0x9b, 0x40), 0x43, 0x10, kGP, 0x40},
      {"conforming DPL-0 code from level 3", true, descriptor(0x80000, 0xffff, 0x9f, 0x40), 0x43, 0x10, kOk, 0},
      {"DPL-3 code from level 0", false, descriptor(0x80000, 0xffff, 0xfb, 0x40), 0x40, 0x10, kGP, 0x40},
      {"a data segment", false, descriptor(0x80000, 0xffff, 0x93, 0x40), 0x40, 0x10, kGP, 0x40},
      {"not present", false, descriptor(0x80000, 0xffff, 0x1b, 0x40), 0x40, 0x10, kNP, 0x40},
      {"offset beyond the limit", false, descriptor(0x80000, 0xfff, 0x9b, 0x40), 0x40, 0x1000, kGP, 0},
      {"the null selector", false, 0, 0x03, 0x10, kGP, 0},
      {"beyond the GDT", false, 0, 0x800, 0x10, kGP, 0x800},
      {"an LDT descriptor", false, descriptor(0x80000, 0xfff, 0x82), 0x40, 0x10, kGP, 0x40},
      {"an interrupt gate", false, gate(kCode0, 0x10, 0x8e), 0x40, 0x10, kGP, 0x40},
  };
  for (const auto& r : rows) {
    for (bool call : {true, false}) {
      // A successful transfer changes CS, EIP and perhaps ESP, so the JMP run needs its own start
      // and cannot follow on from the CALL.
      fresh();
      if (r.user) level3();
      gdt(0x40, r.target);
      // Taken after level3() and before the run, so that a refusal can be compared with the state
      // the instruction really started from.
      const SegmentCache old_cs = emSegs[EM_CS];
      const uint32_t old_esp = frame().kernel.esp;
      const std::string what = std::string(r.what) + (call ? " (CALL)" : " (JMP)");
      ASSERT_EQ(run(far_pointer({uint8_t(call ? 0x9a : 0xea)}, 32, r.selector, r.offset), call ? emCALLF : emJMPF),
                r.result)
          << what;
      // A refused transfer must be complete in its refusal: neither the CS cache nor ESP may have
      // moved when the exception is raised, so that the guest can restart the instruction.
      if (r.result != kOk) {
        EXPECT_EQ(emRaisedError, r.error) << what;
        EXPECT_EQ(emSegs[EM_CS].selector, old_cs.selector) << what << ": CS as it was";
        EXPECT_EQ(emSegs[EM_CS].base, old_cs.base) << what;
        EXPECT_EQ(frame().kernel.esp, old_esp) << what << ": ESP as it was";
        continue;
      }
      // The RPL loaded into CS is the current level and not the one in the instruction: 0x42 at
      // level 0 gives 0x40. Conforming DPL-0 code called from level 3 gives 0x43, because the
      // level does not change.
      EXPECT_EQ(emSegs[EM_CS].selector, (r.selector & ~3) | emCPL) << what;
      EXPECT_EQ(emSegs[EM_CS].base, 0x80000u) << what;
      EXPECT_EQ(frame().kernel.eip, r.offset) << what;
      // Bit 40 of a descriptor is the lowest bit of its access byte, which marks a code segment as
      // accessed.
      EXPECT_EQ(guest_entry(fixture::kGdtBase + 0x40) >> 40 & 1, 1u) << what << ": accessed";
      if (call) {
        EXPECT_EQ(frame().kernel.esp, old_esp - 8) << what;
        EXPECT_EQ(stack_at(old_esp - 8), 7u) << what << ": the return EIP, the end of the instruction";
        // A level-0 selector is pushed with RPL 2, so 0x08 appears as 0x0a. For a level-3 caller
        // the OR changes nothing: 0x23 | 2 is still 0x23.
        EXPECT_EQ(stack_at(old_esp - 4), old_cs.selector | 2u) << what << ": the old CS at its host RPL";
      } else {
        EXPECT_EQ(frame().kernel.esp, old_esp) << what;
      }
    }
  }
}

TEST_F(FarTransferTest, OperandSizeAndMemoryPointers) {
  // Flags 0xc0 are 4 KB granularity and 32-bit code, so the limit 0xfffff reaches 4 GB and the
  // large offsets below pass the limit check.
  gdt(0x40, descriptor(0x80000, 0xfffff, 0x9b, 0xc0));
  // o16: the offset is a word and the pushes are words.
  ASSERT_EQ(run(far_pointer({0x66, 0x9a}, 16, 0x40, 0x8765), emCALLF), kOk);
  EXPECT_EQ(frame().kernel.eip, 0x8765u);
  EXPECT_EQ(frame().kernel.esp, 0x4000u - 4);
  // The return IP is 6: prefix, opcode, a two-byte offset and a two-byte selector. It lies below
  // the CS word, which was pushed first.
  EXPECT_EQ(stack_at(0x3ffc, 2), 6u);
  EXPECT_EQ(stack_at(0x3ffe, 2), uint32_t(kCode0 | 2));
  // A memory far pointer: [disp32] in DS, offset then selector.
  fresh();
  gdt(0x40, descriptor(0x80000, 0xfffff, 0x9b, 0xc0));
  const uint8_t pointer[] = {0x78, 0x56, 0x34, 0x12, 0x40, 0x00};
  std::memcpy(guestLinear(fixture::kDataBase + 0x100), pointer, sizeof pointer);
  // ModRM 0x2d selects /5, the far JMP, with a plain 32-bit displacement, here 0x100.
  ASSERT_EQ(run({0xff, 0x2d, 0x00, 0x01, 0x00, 0x00}, emJMPF), kOk);
  EXPECT_EQ(emSegs[EM_CS].selector, 0x40);
  EXPECT_EQ(frame().kernel.eip, 0x12345678u);
  // A pointer straddling the end of DS faults before anything moves.
  fresh();
  // ModRM 0x1d selects /3, the far CALL. The offset's four bytes at 0xfffc end exactly at 0xffff
  // and the selector would start at 0x10000, so only the second part of the pointer is out of
  // reach.
  ASSERT_EQ(run({0xff, 0x1d, 0xfc, 0xff, 0x00, 0x00}, emCALLF), kGP);
  EXPECT_EQ(emSegs[EM_CS].selector, kCode0);
  // Any other operand is an invalid opcode.
  fresh();
  // The operand is built by hand, and the structure is reset first so that nothing from the
  // previous decode remains in it.
  insn = DecodedInstruction{};
  insn.operand_size = 32;
  insn.operands[0].kind = EM_OPERAND_REGISTER;
  insn.operands[0].size = EM_REG_DWORD;
  EXPECT_EQ(raised_by([this] { emCALLF(&insn); }), kUD);
}

// The instruction's own offset is ignored and EIP comes from the gate. The caller's selector 0x4b
// is the gate at 0x48 with RPL 3, which its DPL of 3 admits.
TEST_F(FarTransferTest, CallGateToAnInnerLevelCopiesParameters) {
  level3();
  gdt(0x40, descriptor(0x80000, 0xffff, 0x9b, 0x40));        // DPL-0 code
  gdt(0x48, gate(0x40, 0x2222, 0xec, 2));                   // 32-bit call gate, DPL 3, 2 parameters
  frame().kernel.esp = 0x3000;
  // Three dwords are on the caller's stack but the gate's count is 2, so 0x33333333 must not reach
  // the inner stack.
  stack_put(0x3000, {0x11111111, 0x22222222, 0x33333333});
  ASSERT_EQ(run(far_pointer({0x9a}, 32, 0x4b, 0), emCALLF), kOk);
  EXPECT_EQ(emCPL, 0u);
  EXPECT_EQ(emSegs[EM_CS].selector, 0x40);
  EXPECT_EQ(frame().kernel.eip, 0x2222u);
  EXPECT_EQ(emSegs[EM_SS].selector, kStack0);
  EXPECT_EQ(emSegs[EM_SS].base, fixture::kStackBase);
  // SS, ESP, two parameters, CS and EIP make six dwords, 24 bytes below the TSS's ESP0: 0x7fe8.
  ASSERT_EQ(frame().kernel.esp, 0x8000u - 6 * 4);
  // Listed from the new ESP upwards: the return EIP and CS, the parameters in the order they had
  // on the outer stack, then the outer ESP and SS that a far return will need.
  const uint32_t expected[] = {7, kCode3, 0x11111111, 0x22222222, 0x3000, kStack3};
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(stack_at(0x8000 - 24 + i * 4), expected[i]) << i;
}

// The gate sits at 0x48 and its target at 0x40, so the error code tells which of the two was
// refused. 0x48 means the gate's own level or present check failed, 0x40 the code segment's, and 0
// a null target selector or an entry point beyond the limit.
TEST_F(FarTransferTest, CallGateRules) {
  // Gate access 0x8c is a present 32-bit call gate of DPL 0, 0x84 the 16-bit kind, and 0x0c lacks
  // the present bit. The 16-bit gate keeps only the low word of the offset, 0x12345 giving 0x2345,
  // and pushes two words, 4 bytes instead of 8.
  const struct {
    const char* what;
    bool user;
    uint64_t gate_d, target;
    uint16_t selector;
    int result;
    uint32_t error;
    uint32_t eip, esp_drop;  // on success: EIP and the bytes pushed
  } rows[] = {
      {"same level through a 32-bit gate", false, gate(0x40, 0x12345, 0x8c), descriptor(0x80000, 0xfffff, 0x9b, 0xc0),
       0x48, kOk, 0, 0x12345, 8},
      {"a 16-bit gate pushes words and truncates", false, gate(0x40, 0x12345, 0x84),
       descriptor(0x80000, 0xfffff, 0x9b, 0xc0), 0x48, kOk, 0, 0x2345, 4},
      {"a DPL-0 gate from level 3", true, gate(0x40, 0x10, 0x8c), descriptor(0x80000, 0xffff, 0x9b, 0x40), 0x4b, kGP,
       0x48, 0, 0},
      {"RPL 3 to a DPL-0 gate at level 0", false, gate(0x40, 0x10, 0x8c), descriptor(0x80000, 0xffff, 0x9b, 0x40),
       0x4b, kGP, 0x48, 0, 0},
      {"a gate not present", false, gate(0x40, 0x10, 0x0c), descriptor(0x80000, 0xffff, 0x9b, 0x40), 0x48, kNP, 0x48, 0, 0},
      {"a gate to a data segment", false, gate(0x40, 0x10, 0x8c), descriptor(0x80000, 0xffff, 0x93, 0x40), 0x48, kGP,
       0x40, 0, 0},
      {"a gate to a gate", false, gate(0x40, 0x10, 0x8c), gate(0x08, 0x10, 0x8c), 0x48, kGP, 0x40, 0, 0},
      {"a gate to the null selector", false, gate(0x00, 0x10, 0x8c), 0, 0x48, kGP, 0, 0, 0},
      {"a gate to code not present", false, gate(0x40, 0x10, 0x8c), descriptor(0x80000, 0xffff, 0x1b, 0x40), 0x48,
       kNP, 0x40, 0, 0},
      {"a gate beyond the target's limit", false, gate(0x40, 0x10000, 0x8c), descriptor(0x80000, 0xffff, 0x9b, 0x40),
       0x48, kGP, 0, 0, 0},
      {"a gate to outer-level code", false, gate(0x40, 0x10, 0x8c), descriptor(0x80000, 0xffff, 0xfb, 0x40), 0x48,
       kGP, 0x40, 0, 0},
  };
  for (const auto& r : rows) {
    fresh();
    if (r.user) level3();
    gdt(0x48, r.gate_d);
    gdt(0x40, r.target);
    // The level and SS are recorded as well as ESP, because a gate refused after a partial stack
    // switch would show in them.
    const uint32_t old_esp = frame().kernel.esp, old_cpl = emCPL;
    const uint16_t old_ss = emSegs[EM_SS].selector;
    ASSERT_EQ(run(far_pointer({0x9a}, 32, r.selector, 0), emCALLF), r.result) << r.what;
    if (r.result != kOk) {
      EXPECT_EQ(emRaisedError, r.error) << r.what;
      EXPECT_EQ(emCPL, old_cpl) << r.what;
      EXPECT_EQ(emSegs[EM_SS].selector, old_ss) << r.what << ": no stack switch";
      EXPECT_EQ(frame().kernel.esp, old_esp) << r.what;
      continue;
    }
    EXPECT_EQ(frame().kernel.eip, r.eip) << r.what;
    EXPECT_EQ(old_esp - frame().kernel.esp, r.esp_drop) << r.what;
  }
}

TEST_F(FarTransferTest, JumpsThroughCallGates) {
  gdt(0x40, descriptor(0x80000, 0xffff, 0x9b, 0x40));
  // The gate holds selector 0x43, with an RPL of 3, to show that this RPL plays no part: CS ends
  // up as 0x40 at level 0.
  gdt(0x48, gate(0x43, 0x1234, 0xec));
  ASSERT_EQ(run(far_pointer({0xea}, 32, 0x48, 0), emJMPF), kOk);
  EXPECT_EQ(emSegs[EM_CS].selector, 0x40) << "the gate's RPL cleared, then emCPL";
  EXPECT_EQ(frame().kernel.eip, 0x1234u);
  EXPECT_EQ(frame().kernel.esp, 0x4000u) << "a jump pushes nothing";
  // A jump never changes level: DPL-0 code through a DPL-3 gate from level 3.
  fresh();
  level3();
  gdt(0x40, descriptor(0x80000, 0xffff, 0x9b, 0x40));
  gdt(0x48, gate(0x40, 0x1234, 0xec));
  // The gate's DPL of 3 lets the caller through, so the refusal comes from the target, and the
  // error code is 0x40 and not 0x48.
  ASSERT_EQ(run(far_pointer({0xea}, 32, 0x4b, 0), emJMPF), kGP);
  EXPECT_EQ(emRaisedError, 0x40u);
  EXPECT_EQ(emCPL, 3u);
  // emJumpGate's own vector.
  fresh();
  // The last argument is the vector to raise in place of the usual general protection fault. The
  // null selector gives error 0; 0x48 is an empty entry since fresh() cleared the GDT, and is
  // reported by its selector.
  EXPECT_EQ(raised_by([] { emJumpGate(32, 0, 0, 10); }), 10);
  EXPECT_EQ(emRaisedError, 0u);
  EXPECT_EQ(raised_by([] { emJumpGate(32, 0x48, 0, 10); }), 10);
  EXPECT_EQ(emRaisedError, 0x48u);
}

TEST_F(FarTransferTest, ReturnsAtTheSameLevel) {
  gdt(0x40, descriptor(0x80000, 0xffff, 0x9b, 0x40));
  // EIP, then CS. The popped RPL of 2 counts as level 0, so this is a return to the same level and
  // no outer stack is popped.
  stack_put(0x4000, {0x1234, 0x42});
  ASSERT_EQ(run({0xca, 0x08, 0x00}, emRETF), kOk);
  EXPECT_EQ(emSegs[EM_CS].selector, 0x40);
  EXPECT_EQ(frame().kernel.eip, 0x1234u);
  // Eight bytes for EIP and CS, then the immediate's 8.
  EXPECT_EQ(frame().kernel.esp, 0x4000u + 8 + 8);
  EXPECT_EQ(emCPL, 0u);
  // o16 on a 32-bit stack: word pops, the immediate added to the whole ESP.
  fresh();
  gdt(0x40, descriptor(0x80000, 0xffff, 0x9b, 0x40));
  // The two words fill 0xfffc to 0xffff, so the pops alone bring ESP to 0x10000 and the immediate
  // to 0x10004. Arithmetic in 16 bits would wrap to 4.
  frame().kernel.esp = 0xfffc;
  // Only the cached limit is raised, so that an ESP beyond 0xffff still lies within the stack
  // segment.
  emSegs[EM_SS].highest = 0x1ffff;
  const uint16_t words[] = {0x5678, 0x42};
  std::memcpy(guestLinear(fixture::kStackBase + 0xfffc), words, 4);
  ASSERT_EQ(run({0x66, 0xca, 0x04, 0x00}, emRETF), kOk);
  EXPECT_EQ(frame().kernel.eip, 0x5678u);
  EXPECT_EQ(frame().kernel.esp, 0x10004u);
}

// All rows return from level 3. A return may not go to an inner level, so RPL 0 is refused there,
// and 0x7b is DPL-3 code without its present bit.
TEST_F(FarTransferTest, ReturnRefusals) {
  const struct {
    const char* what;
    uint64_t target;
    uint32_t cs, eip;
    int result;
    uint32_t error;
  } rows[] = {
      {"the null CS", 0, 0, 0x10, kGP, 0},
      {"RPL 0 from level 3", descriptor(0x80000, 0xffff, 0x9b, 0x40), 0x40, 0x10, kGP, 0x40},
      {"a data segment", descriptor(0x80000, 0xffff, 0xf3, 0x40), 0x43, 0x10, kGP, 0x40},
      {"not present", descriptor(0x80000, 0xffff, 0x7b, 0x40), 0x43, 0x10, kNP, 0x40},
      {"beyond the limit", descriptor(0x80000, 0xfff, 0xfb, 0x40), 0x43, 0x1000, kGP, 0},
  };
  for (const auto& r : rows) {
    fresh();
    level3();
    gdt(0x40, r.target);
    stack_put(0x4000, {r.eip, r.cs});
    ASSERT_EQ(run({0xcb}, emRETF), r.result) << r.what;
    EXPECT_EQ(emRaisedError, r.error) << r.what;
    EXPECT_EQ(emSegs[EM_CS].selector, kCode3) << r.what;
    // ESP still points at the return address: the pops take effect only once the new CS has been
    // accepted.
    EXPECT_EQ(frame().kernel.esp, 0x4000u) << r.what;
  }
}

TEST_F(FarTransferTest, ReturnToAnOuterLevel) {
  gdt(0x40, descriptor(0x80000, 0xffff, 0xfb, 0x40));          // DPL-3 code
  gdt(0x50, descriptor(fixture::kDataBase, 0xffff, 0x93, 0x40));  // DPL-0 data
  gdt(0x58, descriptor(0x90000, 0xffff, 0x9f, 0x40));           // conforming DPL-0 code
  // The four data registers are set in the caches, each for one case of the rule: on a return to
  // level 3 a data segment of DPL 0 is nulled whatever its selector's RPL, while DPL-3 data and
  // conforming code are kept.
  emSegs[EM_DS] = segment(0x53, 0x93, fixture::kDataBase, 0xffff, true);  // DPL-0 data, RPL 3
  emSegs[EM_ES] = segment(0x50, 0x93, fixture::kDataBase, 0xffff, true);  // DPL-0 data, RPL 0
  emSegs[EM_FS] = segment(kData3, 0xf3, fixture::kDataBase, 0xffff, true);
  emSegs[EM_GS] = segment(0x5b, 0x9f, 0x90000, 0xffff, true);
  // In pop order: EIP, CS with RPL 3, the two parameters that the immediate of 8 skips, then the
  // outer ESP and SS. The same 8 is added to the outer ESP too, giving 0x2008.
  stack_put(0x4000, {0x1234, 0x43, 0x11, 0x22, 0x2000, kStack3});
  ASSERT_EQ(run({0xca, 0x08, 0x00}, emRETF), kOk);
  EXPECT_EQ(emCPL, 3u);
  EXPECT_EQ(emSegs[EM_CS].selector, 0x43);
  EXPECT_EQ(frame().kernel.eip, 0x1234u);
  EXPECT_EQ(emSegs[EM_SS].selector, kStack3);
  EXPECT_EQ(emSegs[EM_SS].base, kUserStack);
  EXPECT_EQ(frame().kernel.esp, 0x2008u) << "the immediate added to the outer ESP";
  EXPECT_FALSE(emPresent(emSegs[EM_DS])) << "DPL-0 data with RPL 3 nulled";
  EXPECT_EQ(emSegs[EM_DS].selector, 0);
  EXPECT_FALSE(emPresent(emSegs[EM_ES])) << "DPL-0 data with RPL 0 nulled as well";
  EXPECT_EQ(emSegs[EM_FS].selector, kData3) << "DPL-3 data kept";
  EXPECT_EQ(emSegs[EM_GS].selector, 0x5b) << "conforming code kept";
  // An outer stack that does not load leaves level, CS and stack as they were.
  fresh();
  gdt(0x40, descriptor(0x80000, 0xffff, 0xfb, 0x40));
  // Selector 0x1b has the right RPL but the descriptor is the level-0 stack, whose DPL of 0 does
  // not match level 3. CS was acceptable here, so this shows that nothing is committed before SS
  // has been checked.
  stack_put(0x4000, {0x1234, 0x43, 0x2000, kStack0 | 3});
  ASSERT_EQ(run({0xcb}, emRETF), kGP);
  EXPECT_EQ(emCPL, 0u);
  EXPECT_EQ(emSegs[EM_CS].selector, kCode0);
  EXPECT_EQ(emSegs[EM_SS].selector, kStack0);
  EXPECT_EQ(frame().kernel.esp, 0x4000u);
  // The outer SS:ESP beyond the stack's end: a stack fault.
  fresh();
  gdt(0x40, descriptor(0x80000, 0xffff, 0xfb, 0x40));
  // EIP and CS fill the last eight bytes up to the limit 0xffff, so the outer ESP would have to be
  // read from 0x10000.
  frame().kernel.esp = 0xfff8;
  stack_put(0xfff8, {0x1234, 0x43});
  EXPECT_EQ(run({0xcb}, emRETF), kSS);
  EXPECT_EQ(emCPL, 0u);
}

}  // namespace
