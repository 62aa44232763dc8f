// Operand access on a synthetic state: registers of every class and size,
// memory at base + EA + extra with the write's linear address and size in
// the record, the 16-bit wrap of the effective address, a range beyond the
// segment's limit raising its vector at the recovery point.
#include <gtest/gtest.h>

#include <cstring>

#include "decoder/decoder.h"
#include "decoder/operand_access.h"
#include "descriptors/segment_registers.h"
#include "guest_fixture.h"
#include "script_host.h"
#include "startup/em_state.h"

namespace {

using fixture::kDataBase;
using fixture::raised_by;
using fixture::kStackBase;
// Stands for "no vector" both from decode_bytes and from raised_by, so a test can compare either
// result with it or with a vector such as 13.
constexpr int kOk = fixture::kNoException;

class OperandAccess : public fixture::Guest {
 protected:
  void SetUp() override {
    Guest::SetUp();
    protected_mode(true);
    frame().eax = 0x11223344;
    frame().ecx = 0x55667788;
    frame().ebx = 0x00000100;
    frame().kernel.esp = 0x00000200;
    frame().esi = 0x00000010;
    frame().edi = 0xcafef00d;
  }
  // The size field carries the register class (EM_REG_*), not a byte count; the width of the
  // access is passed separately as a length. The immediate operand in RegisterWrites uses the same
  // field for EM_SIZE_DWORD.
  Operand reg(uint8_t cls, uint8_t number) {
    Operand o{};
    o.kind = EM_OPERAND_REGISTER;
    o.size = cls;
    o.reg = number;
    return o;
  }
  // v starts at zero because a short read fills only its low bytes: CH arrives as 0x00000077 and
  // compares equal to the 32-bit value in the table.
  uint32_t read(const Operand& o, uint32_t length, int* result) {
    uint32_t v = 0;
    *result = emOperandAccess(&insn_, &o, 0, length, false, &v);
    return v;
  }
  DecodedInstruction insn_{};
};

TEST_F(OperandAccess, RegistersByClassAndSize) {
  // Each register file gets its own value, so a lookup in the wrong array gives a wrong number
  // instead of passing by chance.
  emSegs[EM_FS].selector = 0x2b;
  *emControlRegister(3) = 0x5000;
  emDR[7] = 0x400;
  emTestReg[6] = 0x66;
  const struct {
    const char* what;
    uint8_t cls, number;
    uint32_t length;
    int result;
    uint32_t value;
  } rows[] = {
      {"AL", EM_REG_BYTE, 0, 1, 0, 0x44},
      {"CH", EM_REG_BYTE, 5, 1, 0, 0x77},
      {"BH", EM_REG_BYTE, 7, 1, 0, 0x01},
      {"AX", EM_REG_WORD, 0, 2, 0, 0x3344},
      {"SP is the fixed ESP word", EM_REG_WORD, 4, 2, 0, 0x200},
      {"EDI", EM_REG_DWORD, 7, 4, 0, 0xcafef00d},
      {"ECX, two bytes of it", EM_REG_DWORD, 1, 2, 0, 0x7788},
      {"FS", EM_REG_SEGMENT, 4, 2, 0, 0x2b},
      {"CR3", EM_REG_CONTROL, 3, 4, 0, 0x5000},
      {"DR7", EM_REG_DEBUG, 7, 4, 0, 0x400},
      {"TR6", EM_REG_TEST, 6, 4, 0, 0x66},
      {"a byte register is one byte", EM_REG_BYTE, 0, 2, -1, 0},
      {"a word register is two", EM_REG_WORD, 0, 4, -1, 0},
      {"segment register 6 does not exist", EM_REG_SEGMENT, 6, 2, -1, 0},
      {"segment register 7 does not exist", EM_REG_SEGMENT, 7, 2, -1, 0},
      {"a coprocessor register is not the emulator's", EM_REG_FPU, 0, 4, -1, 0},
  };
  for (const auto& r : rows) {
    int result;
    const uint32_t v = read(reg(r.cls, r.number), r.length, &result);
    EXPECT_EQ(result, r.result) << r.what;
    // A refused access promises no value, so the value column counts only in rows whose result is
    // 0.
    if (result == 0) {
      EXPECT_EQ(v, r.value) << r.what;
    }
  }
}

TEST_F(OperandAccess, RegisterWrites) {
  uint32_t v = 0xab;
  // Byte register 4 is bits 8-15 of EAX: writing 0xab turns 0x11223344 into 0x1122ab44, and the
  // three other bytes must survive.
  const Operand ah = reg(EM_REG_BYTE, 4);
  EXPECT_EQ(emOperandAccess(&insn_, &ah, 0, 1, true, &v), 0);
  EXPECT_EQ(frame().eax, 0x1122ab44u) << "AH";
  v = 0x9999;
  // Word register 4 has to reach kernel.esp, the field the SP row reads; the separate frame().esp
  // must stay at zero.
  const Operand sp = reg(EM_REG_WORD, 4);
  EXPECT_EQ(emOperandAccess(&insn_, &sp, 0, 2, true, &v), 0);
  EXPECT_EQ(frame().kernel.esp, 0x9999u);
  EXPECT_EQ(frame().esp, 0u) << "not the ring-1 stack word";
  v = 0x80000011;
  const Operand cr0 = reg(EM_REG_CONTROL, 0);
  EXPECT_EQ(emOperandAccess(&insn_, &cr0, 0, 4, true, &v), 0);
  EXPECT_EQ(emCR0, 0x80000011u);
  const Operand ds = reg(EM_REG_SEGMENT, 3);
  EXPECT_EQ(emOperandAccess(&insn_, &ds, 0, 2, true, &v), -1) << "segment registers are loaded, not written";
  Operand imm{};
  imm.kind = EM_OPERAND_IMMEDIATE;
  imm.size = EM_SIZE_DWORD;
  EXPECT_EQ(emOperandAccess(&insn_, &imm, 0, 4, false, &v), -1) << "other kinds";
}

TEST_F(OperandAccess, MemoryAtBasePlusEffectiveAddressPlusExtra) {
  DecodedInstruction insn;
  // MOV [EBX+ESI*4+0x20], EAX and LES EAX, [EBX+ESI*4+0x20]
  ASSERT_EQ(decode_bytes({0x89, 0x44, 0xb3, 0x20}, &insn), kOk);
  // Operand 0 is the destination. With EBX 0x100 and ESI 0x10, the address is 0x100 + 0x10 * 4 +
  // 0x20 = 0x160.
  const Operand& m = insn.operands[0];
  EXPECT_EQ(emEffectiveAddress(&insn, &m), 0x100u + 0x40 + 0x20);
  EXPECT_EQ(emOperandLinear(&insn, &m), kDataBase + 0x160);
  uint32_t v = 0xdeadbeef;
  // The extra 4 moves the access to 0x164, as for the selector that follows a 32-bit offset in a
  // far pointer. The write record must name this final address, not the operand's start.
  ASSERT_EQ(raised_by([&] { emOperandAccess(&insn, &m, 4, 4, true, &v); }), kOk);
  uint32_t stored;
  std::memcpy(&stored, &script::host().memory[kDataBase + 0x164], 4);
  EXPECT_EQ(stored, 0xdeadbeefu);
  EXPECT_EQ(insn.write_address, kDataBase + 0x164);
  EXPECT_EQ(insn.write_size, 4);
  uint16_t w = 0;
  ASSERT_EQ(raised_by([&] { emOperandAccess(&insn, &m, 4, 2, false, &w); }), kOk);
  EXPECT_EQ(w, 0xbeef);
  EXPECT_EQ(insn.write_size, 4) << "a read records nothing";
}

TEST_F(OperandAccess, SixteenBitAddressingWraps) {
  protected_mode(false);
  frame().ebx = 0xfff0;
  frame().esi = 0x0020;
  DecodedInstruction insn;
  ASSERT_EQ(decode_bytes({0x8b, 0x40, 0x05}, &insn), kOk);  // MOV AX, [BX+SI+5]
  // 0xfff0 + 0x20 + 5 is 0x10015, cut to 0x0015. The cut comes before the segment base is added,
  // so a linear address may still lie above 64 KB.
  EXPECT_EQ(emEffectiveAddress(&insn, &insn.operands[1]), 0x0015u);
  ASSERT_EQ(decode_bytes({0x8b, 0x46, 0xfe}, &insn), kOk);  // MOV AX, [BP-2] through SS
  // BP may be set after decoding because the effective address is computed from the frame at the
  // call: 1 - 2 wraps to 0xffff.
  frame().ebp = 0x0001;
  EXPECT_EQ(emEffectiveAddress(&insn, &insn.operands[1]), 0xffffu);
  EXPECT_EQ(emOperandLinear(&insn, &insn.operands[1]), kStackBase + 0xffff);
}

TEST_F(OperandAccess, ARangeBeyondTheLimitRaisesItsVector) {
  protected_mode(false);
  frame().ebx = 0xfffe;
  DecodedInstruction insn;
  ASSERT_EQ(decode_bytes({0x8b, 0x07}, &insn), kOk);  // MOV AX, [BX]
  uint32_t v = 0;
  // Bytes 0xfffe and 0xffff just fit. One byte of extra, or a length of 4, reaches 0x10000 or
  // beyond; the access must then raise vector 13 and not wrap to offset 0.
  EXPECT_EQ(raised_by([&] { emOperandAccess(&insn, &insn.operands[1], 0, 2, false, &v); }), kOk);
  EXPECT_EQ(raised_by([&] { emOperandAccess(&insn, &insn.operands[1], 1, 2, false, &v); }), 13);
  EXPECT_EQ(raised_by([&] { emOperandAccess(&insn, &insn.operands[1], 0, 4, false, &v); }), 13);
  frame().ebp = 0xffff;
  ASSERT_EQ(decode_bytes({0x89, 0x46, 0x00}, &insn), kOk);  // MOV [BP], AX
  EXPECT_EQ(raised_by([&] { emOperandAccess(&insn, &insn.operands[0], 0, 2, true, &v); }), 12)
      << "through SS: the stack fault";
  // The record may describe only a write that passed the limit check, so the faulting one must
  // leave the size at zero.
  EXPECT_EQ(insn.write_size, 0) << "no write recorded";
}

}  // namespace
