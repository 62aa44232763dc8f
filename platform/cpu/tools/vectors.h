// One single-step real-mode test vector and what the interpreter made of it:
// the 16-bit registers as the captured tests name them, the bytes of memory
// the test lists, and the outcome of our run.
#pragma once

#include "json.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace cpu_tools {

enum VectorReg { rAX, rBX, rCX, rDX, rCS, rSS, rDS, rES, rSP, rBP, rSI, rDI, rIP, rFLAGS, VectorRegCount };
extern const char* const vector_reg_names[VectorRegCount];

struct Regs {
  uint32_t v[VectorRegCount];
};

// Vectors the runner tells apart.
enum : int { VecNone = -1, VecDE = 0, VecUD = 6, VecSS = 12, VecGP = 13 };

// What our run left. The frame is read at our final SS:SP, so that it can be
// compared with the captured one when the two lie at different offsets.
struct Outcome {
  Regs regs;
  std::vector<std::pair<uint32_t, uint8_t>> ram;  // the test's final addresses, our bytes
  bool halted;
  int vector;  // exception or INT we delivered, VecNone when none
  uint16_t handler_cs, handler_ip;  // where the handler of that vector began
  uint8_t frame[6];                 // IP, CS, FLAGS as pushed, when vector >= 0
};

// Memory of a test before it runs: the bytes its "initial" "ram" lists.
struct TestMemory {
  std::vector<std::pair<uint32_t, uint8_t>> bytes;  // sorted by address
  // Little-endian value of `size` bytes at addr; false if one is not listed.
  bool read(uint32_t addr, unsigned size, uint32_t& value) const;
};

// Fills the registers that j names (other entries stay as they are).
void read_regs(const Json* j, Regs& r);
Regs initial_regs(const Json& test);
// The captured end state: the initial registers with the final ones over them.
Regs final_regs(const Json& test);
TestMemory initial_memory(const Json& test);
// The vector the captured processor took (VecNone when none).
int expected_vector(const Json& test);
std::vector<uint8_t> test_bytes(const Json& test);

}  // namespace cpu_tools
