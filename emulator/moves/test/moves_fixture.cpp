/*
 * Sets up the guest and runs single instructions in it. run() stores the bytes at CS, decodes them
 * into insn and calls the routine found there under raised_by, which turns an exception into the
 * returned vector.
 */
#include "moves_fixture.h"

namespace fixture {

void Moves::SetUp() {
  Levels::SetUp();
  shipped_routines();
}

void Moves::fresh() {
  Levels::fresh();
  gdt(kData3, descriptor(kDataBase, 0xffff, 0xf3, 0x40));
}

void Moves::level3() {
  emCPL = 3;
  emSegs[EM_CS] = segment(kCode3, 0xfb, kUserCode, 0xffff, true);
  emSegs[EM_SS] = segment(kStack3, 0xf3, kUserStack, 0xffff, true);
  for (int r : {EM_ES, EM_DS, EM_FS, EM_GS}) emSegs[r] = segment(kData3, 0xf3, kDataBase, 0xffff, true);
}

int Moves::run(const std::vector<uint8_t>& bytes, uint32_t offset, uint8_t mode) {
  put(emSegs[EM_CS].base + offset, bytes);
  const int decoded = decode(offset, &insn);
  // A fault while decoding counts as the instruction's result, and no routine runs.
  if (decoded != kOk) return decoded;
  EXPECT_NE(insn.routine, nullptr) << "no routine for the instruction";
  if (!insn.routine) return kOk;
  insn.mode |= mode;
  frame().kernel.eip = insn.eip;
  return raised_by([this] { insn.routine(&insn); });
}

uint32_t Moves::word_at(uint32_t linear, uint32_t width) {
  // Cleared first so that a two-byte read comes back zero-extended.
  uint32_t w = 0;
  std::memcpy(&w, guestLinear(linear), width);
  return w;
}

void Moves::set_word(uint32_t linear, uint32_t value, uint32_t width) {
  std::memcpy(guestLinear(linear), &value, width);
}

}  // namespace fixture
