// The guest of the data-move, segment-load and flag tests: the levels'
// protected-mode guest (transfers/test/level_fixture.h) with the routine
// table as the image ships it, instructions decoded at CS:offset and run
// through the routine their slot holds.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "decoder/routine_table.h"
#include "descriptors/segment_registers.h"
#include "startup/em_state.h"
#include "transfers/test/level_fixture.h"

namespace fixture {

constexpr int kOk = kNoException, kUD = 6, kNP = 11, kSS = 12, kGP = 13;

class Moves : public Levels {
 protected:
  void SetUp() override;
  void fresh() override;
  // Guest level 3: its code, stack and data (a DPL-3 data segment at kDataBase).
  void level3();
  // bytes at CS:offset, decoded and run by their slot's routine (the frame's
  // EIP at the instruction's end, as the dispatcher leaves it): the vector
  // raised, or kOk. mode is added to the record's mode flags after decoding
  // (EM_MODE_ANNOUNCED, as the HLT routine marks an announced instruction).
  int run(const std::vector<uint8_t>& bytes, uint32_t offset = 0, uint8_t mode = 0);
  uint32_t word_at(uint32_t linear, uint32_t width = 4);
  void set_word(uint32_t linear, uint32_t value, uint32_t width = 4);
  DecodedInstruction insn;
};

constexpr uint16_t kData3 = 0x3b;

}  // namespace fixture
