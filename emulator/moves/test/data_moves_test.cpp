// MOV, AND and OR with a memory destination: the width of each form, the
// flags AND and OR take from the host with the guest's own bits kept, and
// refused writes that leave memory and flags as they were.
#include <gtest/gtest.h>

#include "moves_fixture.h"
#include "startup/entry_frame.h"

namespace {

using namespace fixture;
constexpr uint32_t kAt = kDataBase + 0x100;
constexpr uint32_t kCF = 0x1, kPF = 0x4, kZF = 0x40, kSF = 0x80, kOF = 0x800;
constexpr uint32_t kArithmetic = kCF | kPF | kZF | kSF | kOF;
// TF, IF, DF, IOPL, NT and AC: never changed by AND and OR.
constexpr uint32_t kStart = 0x2 | 0x100 | 0x200 | 0x400 | 0x3000 | 0x4000 | 0x40000 | kArithmetic;

class DataMoveTest : public Moves {
 protected:
  void SetUp() override {
    Moves::SetUp();
    vflags = kStart;
    frame().ebx = 0x100;
  }
};

TEST_F(DataMoveTest, WritesTheDestinationsWidth) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    uint32_t eax, before, after;
    bool sets_flags;
    uint32_t arithmetic;  // CF PF ZF SF OF after AND and OR
  } rows[] = {
      {"MOV [ebx], eax", {0x89, 0x03}, 0x11223344, 0xaaaaaaaa, 0x11223344, false, 0},
      {"MOV [ebx], al", {0x88, 0x03}, 0x11223344, 0xaaaaaaaa, 0xaaaaaa44, false, 0},
      {"MOV [ebx], ax", {0x66, 0x89, 0x03}, 0x11223344, 0xaaaaaaaa, 0xaaaa3344, false, 0},
      {"MOV dword [ebx], imm32", {0xc7, 0x03, 0x78, 0x56, 0x34, 0x12}, 0, 0xaaaaaaaa, 0x12345678, false, 0},
      {"MOV word [ebx], imm16", {0x66, 0xc7, 0x03, 0x78, 0x56}, 0, 0xaaaaaaaa, 0xaaaa5678, false, 0},
      {"MOV byte [ebx], imm8", {0xc6, 0x03, 0x5a}, 0, 0xaaaaaaaa, 0xaaaaaa5a, false, 0},
      {"AND [ebx], eax", {0x21, 0x03}, 0x0f0f0f0f, 0xff00ff00, 0x0f000f00, true, kPF},
      {"AND [ebx], al to zero", {0x20, 0x03}, 0x0f, 0xaaaaaaf0, 0xaaaaaa00, true, kZF | kPF},
      {"AND dword [ebx], imm32", {0x81, 0x23, 0x00, 0x00, 0x00, 0x80}, 0, 0xffffffff, 0x80000000, true, kSF | kPF},
      {"AND word [ebx], sign-extended imm8", {0x66, 0x83, 0x23, 0xf0}, 0, 0xaaaa1234, 0xaaaa1230, true, kPF},
      {"OR dword [ebx], sign-extended -1", {0x83, 0x0b, 0xff}, 0, 0x00000001, 0xffffffff, true, kSF | kPF},
      {"OR byte [ebx], imm8", {0x80, 0x0b, 0x01}, 0, 0xaaaaaa00, 0xaaaaaa01, true, 0},
      {"OR [ebx], ax", {0x66, 0x09, 0x03}, 0x8000, 0xaaaa0001, 0xaaaa8001, true, kSF},
  };
  for (const auto& r : rows) {
    vflags = kStart;
    frame().eax = r.eax;
    set_word(kAt, r.before);
    set_word(kAt + 4, 0xcccccccc);
    ASSERT_EQ(run(r.bytes), kOk) << r.what;
    EXPECT_EQ(word_at(kAt), r.after) << r.what;
    EXPECT_EQ(word_at(kAt + 4), 0xccccccccu) << r.what << ": the next bytes";
    EXPECT_EQ(insn.write_address, kAt) << r.what;
    const uint32_t flags = r.sets_flags ? (kStart & ~kArithmetic) | r.arithmetic : kStart;
    EXPECT_EQ(vflags & ~0x10u, flags) << r.what;  // AF is left undefined by AND and OR
  }
}

TEST_F(DataMoveTest, RegisterDestination) {
  frame().eax = 0x00f0;
  frame().ebx = 0x0f00;
  ASSERT_EQ(run({0x09, 0xd8}), kOk);  // OR eax, ebx
  EXPECT_EQ(frame().eax, 0x0ff0u);
  EXPECT_EQ(vflags & kArithmetic, kPF);
}

TEST_F(DataMoveTest, RefusedWritesChangeNothing) {
  const struct {
    const char* what;
    std::vector<uint8_t> bytes;
    bool read_only;
    uint32_t ebx;
    int vector;
  } rows[] = {
      {"MOV into read-only data", {0x89, 0x03}, true, 0x100, kGP},
      {"AND into read-only data", {0x21, 0x03}, true, 0x100, kGP},
      {"OR imm into read-only data", {0x83, 0x0b, 0x01}, true, 0x100, kGP},
      {"MOV across the limit", {0x89, 0x03}, false, 0xfffe, kGP},
      {"AND through SS across its limit", {0x21, 0x04, 0x1c}, false, 0xfffe, kSS},  // AND [esp+ebx], eax
  };
  for (const auto& r : rows) {
    vflags = kStart;
    emSegs[EM_DS] = segment(0x10, r.read_only ? 0x91 : 0x93, kDataBase, 0xffff, true);
    frame().ebx = r.ebx;
    frame().kernel.esp = 0;
    frame().eax = 0;
    set_word(kAt, 0x55555555);
    EXPECT_EQ(run(r.bytes), r.vector) << r.what;
    EXPECT_EQ(word_at(kAt), 0x55555555u) << r.what;
    EXPECT_EQ(vflags, kStart) << r.what;
  }
}

}  // namespace
