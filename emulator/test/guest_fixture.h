// A guest for the decoder, operand access and trace tests: the emulator's
// CPU state reset, code and data in the test's guest memory, segment caches
// for real mode or protected mode, and a main recovery point around the code
// under test, which answers the vector a guest exception came back with.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "decoder/decoded_instruction.h"
#include "descriptors/segment_cache.h"
#include "exceptions/recovery.h"
#include "image_fixture.h"

namespace fixture {

constexpr uint32_t kCodeBase = 0x20000;  // the code segment's base in both modes
constexpr uint32_t kDataBase = 0x40000;
constexpr uint32_t kStackBase = 0x60000;
constexpr int kNoException = -1;

// A protected-mode segment cache.
SegmentCache segment(uint16_t selector, uint8_t attr, uint32_t base, uint32_t highest, bool big,
                     uint32_t lowest = 0);

class Guest : public Emulator {
 public:
  void SetUp() override;
  void TearDown() override;
  // Real mode: every segment register base = value x 16 (CS at kCodeBase).
  void real_mode();
  // Protected mode at level 0: 16- or 32-bit code at kCodeBase (limit
  // 0xffff), data at kDataBase, a stack at kStackBase.
  void protected_mode(bool code32);
  // A virtual-8086 task: protected mode with VM in the flags, DPL-3 real segments.
  void v86_task();
  // Bytes into guest memory at linear address.
  void put(uint32_t linear, std::initializer_list<uint8_t> bytes);
  void put(uint32_t linear, const std::vector<uint8_t>& bytes);
  // Decodes the instruction at CS:offset; the vector of a guest exception
  // raised while decoding, else kNoException.
  int decode(uint32_t offset, DecodedInstruction* insn);
  // Code at CS:0 decoded.
  int decode_bytes(std::initializer_list<uint8_t> bytes, DecodedInstruction* insn);
  std::string line(const DecodedInstruction& insn, int trap = -1);
  // Every routine slot (and coprocessor routine) filled with a marker routine;
  // the slot a record's routine stands in, or -1.
  void fill_routines();
  int slot_of(const DecodedInstruction& insn);
  // The routine slots as the image links them (SetUp empties them).
  void shipped_routines();
  int fpu_routine_of(const DecodedInstruction& insn);
};

// Runs body under the main recovery point: the vector raised, or kNoException.
// body may not hold objects with destructors (the jump skips them).
template <class F>
int raised_by(F body) {
  if (int v = emSetjmp(&emMainRecovery)) {
    emMainRecoveryArmed = false;
    return v & 0xff;
  }
  emMainRecoveryArmed = true;
  body();
  emMainRecoveryArmed = false;
  return kNoException;
}

}  // namespace fixture
