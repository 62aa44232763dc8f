// The ALU flag capture: a table of known results, and random operands of each
// operation and size against Unicorn; TF, IF, DF, IOPL, NT and the high half
// of vflags stay.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <random>

#include "host/alu_flags.h"
#include "startup/em_state.h"

namespace {

constexpr uint32_t CF = 0x1, PF = 0x4, AF = 0x10, ZF = 0x40, SF = 0x80, OF = 0x800;
constexpr uint32_t kArith = CF | PF | AF | ZF | SF | OF;
// Together with kArith this leaves out bits 1, 3 and 5, which are reserved in EFLAGS and not
// compared.
constexpr uint32_t kKept = 0xffff0000u | 0xf700u;  // TF, IF, DF, IOPL, NT, bit 15, the high half

enum class Op { And, Or, Cmp };

// Compare has no result, so 0 stands in for it and the table of known results can list 0 as well.
uint32_t capture(Op op, uint32_t a, uint32_t b, int size, uint32_t* result) {
  switch (op) {
    case Op::And: *result = emFlagsAnd(a, b, size); break;
    case Op::Or: *result = emFlagsOr(a, b, size); break;
    case Op::Cmp: emFlagsCmp(a, b, size); *result = 0; break;
  }
  return emNewFlags;
}

// Each row can be checked by hand. In "compare below", 1 - 2 borrows and gives 0xffffffff: CF and
// AF from the borrows, SF from the top bit, PF because the low byte has eight ones. 0x80000000 - 1
// gives 0x7fffffff, which changes the sign and so sets OF.
TEST(AluFlags, KnownResults) {
  const struct {
    const char* what;
    Op op;
    uint32_t a, b;
    int size;
    uint32_t result, flags;  // flags: the arithmetic ones set
  } cases[] = {
      {"AND to zero", Op::And, 0xf0, 0x0f, 1, 0, ZF | PF},
      {"AND keeps the sign of a word", Op::And, 0x12348765, 0xffff8000, 2, 0x8000, SF | PF},
      {"AND of a byte ignores the upper bytes", Op::And, 0x12345681, 0xffffff01, 1, 0x01, 0},
      {"OR sets the sign of a byte", Op::Or, 0x80, 0x01, 1, 0x81, SF | PF},
      {"OR of doublewords", Op::Or, 0x40000000, 0x00000001, 4, 0x40000001, 0},
      {"compare equal", Op::Cmp, 0x1234, 0x1234, 2, 0, ZF | PF},
      {"compare below", Op::Cmp, 1, 2, 4, 0, CF | SF | PF | AF},
      {"compare overflows a doubleword", Op::Cmp, 0x80000000, 1, 4, 0, OF | AF | PF},
      {"compare overflows a word", Op::Cmp, 0x8000, 1, 2, 0, OF | AF | PF},
      {"compare of bytes ignores the upper bytes", Op::Cmp, 0xff00, 0x0100, 1, 0, ZF | PF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // All ones shows that stale arithmetic flags in vflags are replaced, and 0 that no system flag
    // of the host, such as its IF, leaks in. The third value mixes set and clear system bits.
    for (uint32_t before : {0u, 0xffffffffu, 0x00257700u}) {
      vflags = before;
      uint32_t result;
      uint32_t flags = capture(c.op, c.a, c.b, c.size, &result);
      EXPECT_EQ(result, c.result);
      const uint32_t defined = c.op == Op::Cmp ? kArith : kArith & ~AF;  // AF is undefined after AND and OR
      EXPECT_EQ(flags & defined, c.flags);
      EXPECT_EQ(flags & kKept, before & kKept) << "the system flags and the high half stay";
      EXPECT_EQ(vflags, before) << "vflags itself is the caller's to change";
    }
  }
}

// The same operation run by Unicorn: AL/AX/EAX op BL/BX/EBX.
struct Unicorn {
  uc_engine* uc = nullptr;
  static constexpr uint64_t kCode = 0x10000;
  // Maps one page for code; the instructions work on registers alone, so no data or stack memory
  // is needed.
  Unicorn() {
    EXPECT_EQ(uc_open(UC_ARCH_X86, UC_MODE_32, &uc), UC_ERR_OK);
    EXPECT_EQ(uc_mem_map(uc, kCode, 0x1000, UC_PROT_ALL), UC_ERR_OK);
  }
  ~Unicorn() { uc_close(uc); }
  uint32_t run(Op op, uint32_t a, uint32_t b, int size, uint32_t* result) {
    // These are the byte forms with a register source; adding 1 gives the word and doubleword
    // form, and the prefix 0x66 selects words in 32-bit mode. A word compare is thus encoded 66 39
    // d8.
    uint8_t opcode = op == Op::And ? 0x20 : op == Op::Or ? 0x08 : 0x38;
    uint8_t code[3];
    int n = 0;
    if (size == 2) code[n++] = 0x66;
    code[n++] = uint8_t(opcode | (size == 1 ? 0 : 1));
    code[n++] = 0xd8;  // ModRM: the destination AL/AX/EAX, the source BL/BX/EBX
    uc_mem_write(uc, kCode, code, n);
    // Bit 1 of EFLAGS always reads as 1; the arithmetic flags start clear.
    uint32_t flags = 0x2;
    uc_reg_write(uc, UC_X86_REG_EAX, &a);
    uc_reg_write(uc, UC_X86_REG_EBX, &b);
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &flags);
    // The count of 1 stops after the single instruction, even if the end address were missed.
    EXPECT_EQ(uc_emu_start(uc, kCode, kCode + n, 0, 1), UC_ERR_OK);
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &flags);
    uint32_t eax = 0;
    uc_reg_read(uc, UC_X86_REG_EAX, &eax);
    *result = size == 1 ? eax & 0xff : size == 2 ? eax & 0xffff : eax;
    return flags;
  }
};

TEST(AluFlags, RandomOperandsAgreeWithUnicorn) {
  Unicorn unicorn;
  // The fixed seed repeats the same operands on every run, so a failure can be reproduced.
  std::mt19937 rng(20240601);
  const Op ops[] = {Op::And, Op::Or, Op::Cmp};
  for (Op op : ops) {
    // AF is undefined after AND and OR.
    const uint32_t compared = op == Op::Cmp ? kArith : kArith & ~AF;
    for (int size : {1, 2, 4}) {
      for (int i = 0; i < 2000; ++i) {
        uint32_t a = rng(), b = rng();
        // Random doublewords are almost never equal, so without this the ZF case of compare would
        // hardly be reached. It applies to 400 of the 2000 rounds.
        if (i % 5 == 0) b = a;  // equal operands now and then
        // vflags is random as well, so stale arithmetic bits and varied system bits go into each
        // merge.
        vflags = rng();
        uint32_t before = vflags, ours_result, theirs_result;
        uint32_t ours = capture(op, a, b, size, &ours_result);
        uint32_t theirs = unicorn.run(op, a, b, size, &theirs_result);
        ASSERT_EQ(ours & compared, theirs & compared)
            << "op " << int(op) << " size " << size << " a " << std::hex << a << " b " << b;
        // For compare the two results differ by design: capture gives 0, while Unicorn's EAX still
        // holds a.
        if (op != Op::Cmp) {
          ASSERT_EQ(ours_result, theirs_result);
        }
        ASSERT_EQ(ours & kKept, before & kKept);
      }
    }
  }
}

}  // namespace
