// The decoder's edge cases as one table: the trap encodings, the coprocessor
// forms and their routine, the length and limit faults, the routine rules
// of virtual-8086 tasks and real mode, the invalid segment-register moves,
// the prefix loop with its LOCK, REP and WAIT rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoder/decoder.h"
#include "decoder/routine_table.h"
#include "descriptors/segment_registers.h"
#include "exceptions/recovery.h"
#include "guest_fixture.h"

namespace {

// The processor state a row is decoded in. Pm16 and Pm32 differ in the code segment's default
// size. Real and V86 both start from 16-bit sizes but are kept apart because their routine rules
// differ: a far CALL loses its routine in real mode, LGDT in a virtual-8086 task.
enum class Mode { Real, Pm16, Pm32, V86 };

// One instruction and what the decoder must make of it. When vector names an exception the fields
// after it are not compared, so such rows carry 0 and null. A row that decodes needs a mnemonic,
// because it is compared as a string.
struct Case {
  const char* what;
  Mode mode;
  std::vector<uint8_t> bytes;
  int vector;            // the exception raised, or kNoException
  int length;
  const char* mnemonic;
  const char* prefix;    // null: none
  int slot;              // the routine slot, -1 none
  int fpu;               // the coprocessor routine, -1 none
};

using fixture::kCodeBase;
// kNone serves both routine columns; 0 could not, since it is the number of the FSTSW routine.
constexpr int kGP = 13, kNone = -1, kOk = fixture::kNoException;

// Builds n copies of b followed by tail: repeat(0x26, 14, {0x90}) is fourteen ES prefixes and a
// NOP, 15 bytes in all. The round brackets on v matter, as braces would ask for a list of two
// elements.
std::vector<uint8_t> repeat(uint8_t b, int n, std::vector<uint8_t> tail) {
  std::vector<uint8_t> v(n, b);
  v.insert(v.end(), tail.begin(), tail.end());
  return v;
}

// Bytes may run past the expected length: 9B 90 has length 1 because WAIT is joined only to a
// coprocessor instruction. The long row counts 4 prefixes, opcode, ModRM, SIB, 4 displacement and
// 4 immediate bytes, 15 in all; one more prefix makes the 16th byte fault. Its 66 and 67 are what
// give the 16-bit segment a SIB byte and 4-byte fields. F3 is named "repe" even on MOVS, and a
// dropped prefix still counts in the length.
const Case kCases[] = {
    {"F0 5F nn: the service trap with its number", Mode::Pm32, {0xf0, 0x5f, 0x2a}, kOk, 3, "vexal", nullptr,
     R_SERVICE, kNone},
    {"F0 5F nn in a virtual-8086 task keeps its routine", Mode::V86, {0xf0, 0x5f, 0x16}, kOk, 3, "vexal", nullptr,
     R_SERVICE, kNone},
    {"0F 5F nn: the same record in the 0F map", Mode::Pm32, {0x0f, 0x5f, 0x2a}, kOk, 3, "vexal", nullptr,
     R_SERVICE, kNone},
    {"F0 50 /1: STR through the 0F 00 group", Mode::Pm16, {0xf0, 0x50, 0xc8}, kOk, 3, "str", nullptr, R_STR, kNone},
    {"F0 51 /4: SMSW through the 0F 01 group", Mode::Pm16, {0xf0, 0x51, 0xe0}, kOk, 3, "smsw", nullptr, R_SMSW,
     kNone},
    {"F0 52: LAR", Mode::Pm32, {0xf0, 0x52, 0xc1}, kOk, 3, "lar", nullptr, R_LAR, kNone},
    {"F0 53: LSL", Mode::Pm32, {0xf0, 0x53, 0xc1}, kOk, 3, "lsl", nullptr, R_LSL, kNone},
    {"F0 54: CPUID", Mode::Pm32, {0xf0, 0x54}, kOk, 2, "cpuid", nullptr, R_CPUID, kNone},
    {"50 without LOCK is PUSH", Mode::Pm32, {0x50}, kOk, 1, "push", nullptr, kNone, kNone},
    {"9B DD /7: FSTSW with the FSTSW routine", Mode::Pm16, {0x9b, 0xdd, 0x38}, kOk, 3, "fstsw", nullptr, kNone,
     FR_FSTSW},
    {"DD /7: FNSTSW with the FSTSW routine", Mode::Pm16, {0xdd, 0x38}, kOk, 2, "fnstsw", nullptr, kNone, FR_FSTSW},
    {"DF E0: FNSTSW AX", Mode::Pm32, {0xdf, 0xe0}, kOk, 2, "fnstsw", nullptr, kNone, FR_FSTSW},
    {"9B DB E2: FCLEX", Mode::Pm32, {0x9b, 0xdb, 0xe2}, kOk, 3, "fclex", nullptr, kNone, FR_FCLEX},
    {"DB E3: FNINIT", Mode::Pm32, {0xdb, 0xe3}, kOk, 2, "fninit", nullptr, kNone, FR_FINIT},
    {"D9 /6: FNSTENV", Mode::Pm32, {0xd9, 0x30}, kOk, 2, "fnstenv", nullptr, kNone, FR_FSTENV},
    {"DD /6: FNSAVE", Mode::Pm32, {0xdd, 0x30}, kOk, 2, "fnsave", nullptr, kNone, FR_FSAVE},
    {"D8 C1: FADD has no routine", Mode::Pm32, {0xd8, 0xc1}, kOk, 2, "fadd", nullptr, kNone, kNone},
    {"9B before a prefix and an escape is consumed", Mode::Pm32, {0x9b, 0x66, 0xd9, 0x38}, kOk, 4, "fstcw",
     nullptr, kNone, kNone},
    {"9B alone is WAIT", Mode::Pm32, {0x9b, 0x90}, kOk, 1, "wait", nullptr, kNone, kNone},
    {"15 bytes: fourteen prefixes and NOP", Mode::Pm32, repeat(0x26, 14, {0x90}), kOk, 15, "nop", nullptr, kNone,
     kNone},
    {"15 bytes: prefixes, SIB, displacement and immediate", Mode::Pm16,
     {0x26, 0x66, 0x67, 0x2e, 0x81, 0x84, 0x24, 0x44, 0x33, 0x22, 0x11, 0x78, 0x56, 0x34, 0x12}, kOk, 15, "add",
     nullptr, kNone, kNone},
    {"a 16th byte: general protection 0", Mode::Pm32, repeat(0x26, 15, {0x90}), kGP, 0, nullptr, nullptr, kNone,
     kNone},
    {"a 16th byte in an immediate", Mode::Pm16,
     {0x26, 0x26, 0x66, 0x67, 0x2e, 0x81, 0x84, 0x24, 0x44, 0x33, 0x22, 0x11, 0x78, 0x56, 0x34, 0x12}, kGP, 0,
     nullptr, nullptr, kNone, kNone},
    {"a virtual-8086 task: MOV to CR0 has no routine", Mode::V86, {0x0f, 0x22, 0xc0}, kOk, 3, "mov", nullptr, kNone,
     kNone},
    {"a virtual-8086 task: PUSHF has one", Mode::V86, {0x9c}, kOk, 1, "pushf", nullptr, R_PUSHF, kNone},
    {"a virtual-8086 task: IRET has one", Mode::V86, {0xcf}, kOk, 1, "iret", nullptr, R_IRET, kNone},
    {"a virtual-8086 task: LGDT has none", Mode::V86, {0x0f, 0x01, 0x10}, kOk, 3, "lgdt", nullptr, kNone, kNone},
    {"a virtual-8086 task: FNSTSW has none", Mode::V86, {0xdf, 0xe0}, kOk, 2, "fnstsw", nullptr, kNone, kNone},
    {"protected mode: MOV to CR0 has its routine", Mode::Pm32, {0x0f, 0x22, 0xc0}, kOk, 3, "mov", nullptr,
     R_MOV_CR, kNone},
    {"real mode: far CALL has none", Mode::Real, {0x9a, 0x00, 0x10, 0x00, 0x20}, kOk, 5, "call", nullptr, kNone,
     kNone},
    {"real mode: far JMP has none", Mode::Real, {0xea, 0x00, 0x10, 0x00, 0x20}, kOk, 5, "jmp", nullptr, kNone, kNone},
    {"real mode: far RET has none", Mode::Real, {0xcb}, kOk, 1, "retf", nullptr, kNone, kNone},
    {"real mode: CALL FAR [mem] has none", Mode::Real, {0xff, 0x1f}, kOk, 2, "call", nullptr, kNone, kNone},
    {"real mode: MOV to CR0 has its routine", Mode::Real, {0x0f, 0x22, 0xc0}, kOk, 3, "mov", nullptr, R_MOV_CR,
     kNone},
    {"protected mode: far CALL has its routine", Mode::Pm16, {0x9a, 0x00, 0x10, 0x08, 0x00}, kOk, 5, "call",
     nullptr, R_CALLF, kNone},
    {"protected mode: far RET has its routine", Mode::Pm16, {0xca, 0x04, 0x00}, kOk, 3, "retf", nullptr, R_RETF,
     kNone},
    {"MOV Sreg, r/m with reg 6 has none", Mode::Pm32, {0x8e, 0xf0}, kOk, 2, "mov", nullptr, kNone, kNone},
    {"MOV Sreg, r/m with reg 7 has none", Mode::Pm32, {0x8e, 0x38}, kOk, 2, "mov", nullptr, kNone, kNone},
    {"MOV r/m, Sreg with reg 6 has none", Mode::Pm32, {0x8c, 0xf0}, kOk, 2, "mov", nullptr, kNone, kNone},
    {"MOV r/m, Sreg with reg 7 has none", Mode::Pm16, {0x8c, 0x3e, 0x34, 0x12}, kOk, 4, "mov", nullptr, kNone,
     kNone},
    {"MOV CS, r/m has none", Mode::Pm32, {0x8e, 0xc8}, kOk, 2, "mov", nullptr, kNone, kNone},
    {"MOV DS, r/m has its routine", Mode::Pm32, {0x8e, 0xd8}, kOk, 2, "mov", nullptr, R_MOV_SREG_RM, kNone},
    {"MOV r/m, CS has its routine", Mode::Pm32, {0x8c, 0xc8}, kOk, 2, "mov", nullptr, R_MOV_RM_SREG, kNone},
    {"LOCK on a memory operand of a lockable instruction stays", Mode::Pm16, {0xf0, 0x01, 0x00}, kOk, 3, "add",
     "lock", kNone, kNone},
    {"LOCK on a register operand is dropped", Mode::Pm16, {0xf0, 0x01, 0xc0}, kOk, 3, "add", nullptr, kNone, kNone},
    {"LOCK on an instruction that keeps none is dropped", Mode::Pm16, {0xf0, 0x8b, 0x00}, kOk, 3, "mov", nullptr,
     kNone, kNone},
    {"REP on a string instruction stays", Mode::Pm16, {0xf3, 0xa4}, kOk, 2, "movsb", "repe", kNone, kNone},
    {"REPNE, then REP: the last one counts", Mode::Pm16, {0xf2, 0xf3, 0xa6}, kOk, 3, "cmpsb", "repe", kNone, kNone},
    {"REP, then REPNE", Mode::Pm16, {0xf3, 0xf2, 0xae}, kOk, 3, "scasb", "repne", kNone, kNone},
    {"REP on NOP is dropped", Mode::Pm16, {0xf3, 0x90}, kOk, 2, "nop", nullptr, kNone, kNone},
    {"REP INSW keeps its routine", Mode::Pm16, {0xf3, 0x6d}, kOk, 2, "insw", "repe", R_INS, kNone},
    {"an operand-size prefix names the 32-bit form", Mode::Pm16, {0x66, 0x9c}, kOk, 2, "pushfd", nullptr, R_PUSHF,
     kNone},
    {"an invalid opcode decodes without a routine", Mode::Pm32, {0xd6}, kOk, 1, "???", nullptr, kNone, kNone},
    {"an invalid group member keeps its ModRM", Mode::Pm32, {0xfe, 0x10}, kOk, 2, "???", nullptr, kNone, kNone},
    {"LDS with a register operand is invalid", Mode::Pm16, {0xc5, 0xc3}, kOk, 2, "???", nullptr, kNone, kNone},
    {"LGDT with a register operand is invalid", Mode::Pm32, {0x0f, 0x01, 0xd3}, kOk, 3, "???", nullptr, kNone,
     kNone},
    {"far JMP through a register is invalid", Mode::Pm32, {0xff, 0xeb}, kOk, 2, "???", nullptr, kNone, kNone},
    {"far JMP through memory has its routine", Mode::Pm32, {0xff, 0x2b}, kOk, 2, "jmp", nullptr, R_JMPF, kNone},
    {"C6 /1 is invalid, with its displacement and immediate", Mode::Pm16, {0xc6, 0x8e, 0x34, 0x12, 0x56}, kOk, 5,
     "???", nullptr, kNone, kNone},
    {"C7 /0 is MOV r/m, imm", Mode::Pm16, {0xc7, 0x06, 0x34, 0x12, 0x78, 0x56}, kOk, 6, "mov", nullptr,
     R_MOV_RM_IMM, kNone},
    {"8F /2 is invalid", Mode::Pm32, {0x8f, 0x10}, kOk, 2, "???", nullptr, kNone, kNone},
    {"an undefined coprocessor memory form takes its address", Mode::Pm16, {0xd9, 0x0e, 0x34, 0x12}, kOk, 4,
     "f???", nullptr, kNone, kNone},
};

class DecoderCases : public fixture::Guest {};

// Runs the rows one after another on the same guest, so each sets its mode and code bytes afresh.
// A wrong vector ends the whole test through ASSERT_EQ, because the record would mean nothing; the
// other mismatches are reported and the loop goes on.
TEST_F(DecoderCases, Table) {
  for (const Case& c : kCases) {
    // Adds the row's description to a failure, which would otherwise point at the shared loop body
    // alone.
    SCOPED_TRACE(c.what);
    switch (c.mode) {
      case Mode::Real: real_mode(); break;
      case Mode::Pm16: protected_mode(false); break;
      case Mode::Pm32: protected_mode(true); break;
      case Mode::V86: v86_task(); break;
    }
    fill_routines();
    // The base is read after the mode has been set, so the bytes land where offset 0 of this row's
    // code segment points.
    put(emSegs[EM_CS].base, c.bytes);
    DecodedInstruction insn;
    // A value no row expects, so that an error code of 0 below must have been written by the raise
    // and is not left from an earlier row.
    emRaisedError = 0xdead;
    const int vector = decode(0, &insn);
    ASSERT_EQ(vector, c.vector);
    if (vector != kOk) {
      EXPECT_EQ(emRaisedError, 0u) << "general protection with error 0";
      continue;
    }
    EXPECT_EQ(insn.count, c.length);
    // Decoding starts at offset 0, so EIP past the instruction equals its length. A fetch that
    // advanced one and not the other would show here.
    EXPECT_EQ(insn.eip, uint32_t(c.length)) << "EIP at the end";
    EXPECT_EQ(std::string(insn.mnemonic), c.mnemonic);
    // A null prefix is turned into an empty string on both sides, since a std::string cannot be
    // made from null.
    EXPECT_EQ(insn.prefix ? std::string(insn.prefix) : "", c.prefix ? c.prefix : "");
    // Slot and coprocessor routine are both checked in every decoded row, so an FSTSW row also
    // proves that no ordinary slot was set, and the reverse.
    EXPECT_EQ(slot_of(insn), c.slot);
    EXPECT_EQ(fpu_routine_of(insn), c.fpu);
    // The record must keep the raw bytes, dropped prefixes included. The expected side is cut to
    // the row's length because 9B 90 supplies a byte that belongs to the next instruction.
    EXPECT_EQ(std::vector<uint8_t>(insn.bytes, insn.bytes + insn.count),
              std::vector<uint8_t>(c.bytes.begin(), c.bytes.begin() + c.length));
  }
}

// F0 5F 2A must deliver 0x2A as a plain byte immediate. The F0 is part of the encoding here, so it
// may not remain in the record as a LOCK prefix.
TEST_F(DecoderCases, TheServiceNumberIsTheFirstOperand) {
  protected_mode(true);
  DecodedInstruction insn;
  // The assertion stops the test when decoding faults, before the operands are looked at.
  ASSERT_EQ(decode_bytes({0xf0, 0x5f, 0x2a}, &insn), kOk);
  EXPECT_EQ(insn.operands[0].kind, EM_OPERAND_IMMEDIATE);
  EXPECT_EQ(insn.operands[0].size, EM_SIZE_BYTE);
  EXPECT_EQ(insn.operands[0].value, 0x2au);
  EXPECT_EQ(insn.prefixes & EM_PREFIX_LOCK, 0) << "the LOCK is dropped";
}

// Compares three cases: a control instruction with 9B in front, the same one without it, and an
// arithmetic instruction. The two mode flags are independent, and the three cases give three
// different combinations.
TEST_F(DecoderCases, TheWaitFormSetsItsModeFlagAndTheFormFlag) {
  protected_mode(false);
  DecodedInstruction wait, nowait, add;
  ASSERT_EQ(decode_bytes({0x9b, 0xdd, 0x38}, &wait), kOk);
  ASSERT_EQ(decode_bytes({0xdd, 0x38}, &nowait), kOk);
  ASSERT_EQ(decode_bytes({0xd8, 0xc1}, &add), kOk);
  // Masking both bits and comparing the whole result also proves that the bit not expected is
  // clear, which matters in the two checks below.
  EXPECT_EQ(wait.mode & (EM_MODE_FPU_WAIT | EM_MODE_FPU_FORM), EM_MODE_FPU_WAIT | EM_MODE_FPU_FORM);
  // The 9B is remembered among the prefixes as well as in the mode.
  EXPECT_EQ(wait.prefixes & EM_PREFIX_WAIT, EM_PREFIX_WAIT);
  EXPECT_EQ(nowait.mode & (EM_MODE_FPU_WAIT | EM_MODE_FPU_FORM), EM_MODE_FPU_FORM);
  // D8 C1 has no 9B in front, yet the wait flag is set; the form flag stays clear, unlike for both
  // FSTSW encodings.
  EXPECT_EQ(add.mode & (EM_MODE_FPU_WAIT | EM_MODE_FPU_FORM), EM_MODE_FPU_WAIT) << "FADD waits by itself";
}

// Tests both sides of the limit with the same three-byte MOV. The fault has to come from fetching
// the immediate, as the opcode itself lies inside the segment.
TEST_F(DecoderCases, AFetchPastTheCodeSegmentsLimitIsGeneralProtectionZero) {
  protected_mode(false);
  // The opcode is at 0xfffe and the low immediate byte at 0xffff, so the third fetch is the first
  // one outside.
  put(kCodeBase + 0xfffe, {0xb8, 0x34});  // MOV AX, imm16 whose last byte lies at 0x10000
  DecodedInstruction insn;
  emRaisedError = 0xdead;
  EXPECT_EQ(decode(0xfffe, &insn), 13);
  EXPECT_EQ(emRaisedError, 0u);
  // One byte lower, the last byte is at 0xffff and is still allowed.
  put(kCodeBase + 0xfffd, {0xb8, 0x34, 0x12});  // ends exactly at the limit
  EXPECT_EQ(decode(0xfffd, &insn), kOk);
  // EIP is not wrapped to 16 bits: 0xfffd + 3 stays 0x10000.
  EXPECT_EQ(insn.eip, 0x10000u);
}

// Checks the protected-mode flag and the sizes for each mode. A virtual-8086 task expects the flag
// clear and 16-bit defaults, the same as real mode.
TEST_F(DecoderCases, ModeFlagsAndSizesFollowTheCodeSegment) {
  // size is the default before prefixes, not the value expected in the record.
  const struct {
    Mode mode;
    uint8_t mode_flag;
    uint8_t size;
  } rows[] = {{Mode::Real, 0, 16}, {Mode::Pm16, EM_MODE_PROTECTED, 16}, {Mode::Pm32, EM_MODE_PROTECTED, 32},
              {Mode::V86, 0, 16}};
  for (const auto& r : rows) {
    if (r.mode == Mode::Real) real_mode();
    else if (r.mode == Mode::Pm16) protected_mode(false);
    else if (r.mode == Mode::Pm32) protected_mode(true);
    else v86_task();
    DecodedInstruction insn;
    // Both size prefixes stand before a NOP, so one decode tests the two toggles and no operand
    // gets in the way.
    ASSERT_EQ(decode_bytes({0x66, 0x67, 0x90}, &insn), kOk);
    EXPECT_EQ(insn.mode & EM_MODE_PROTECTED, r.mode_flag);
    // 48 minus the default gives the other size: 48 - 16 = 32 and 48 - 32 = 16.
    EXPECT_EQ(insn.operand_size, 48 - r.size) << "the prefix toggles";
    EXPECT_EQ(insn.address_size, 48 - r.size);
    // The start stays at the first prefix, not at the opcode behind the two prefixes.
    EXPECT_EQ(insn.start, 0u);
  }
}

}  // namespace
