// What a 386 in real mode does with one 16-bit instruction of the captured
// set, as far as the vector runner needs it to recognise a documented
// difference: the prefixes and ModRM, the operand of a ModRM form, and the
// fetch and memory accesses in the order the instruction makes them. It is
// worked out from the bytes and the registers and memory before the
// instruction, apart from the interpreter, so that a rule never takes the
// interpreter's word for what an instruction touches.
#pragma once

#include "vectors.h"

#include <cstdint>
#include <vector>

namespace cpu_tools {

// The segment of an access, by the test's register of it.
enum class Seg : uint8_t { ES = rES, CS = rCS, SS = rSS, DS = rDS };

struct Insn16 {
  bool known = false;  // false: a 0x0F, 0x66 or 0x67 instruction, or bytes cut short
  bool lock = false;
  uint8_t rep = 0;  // 0, 0xF2 or 0xF3
  bool has_override = false;
  Seg override_seg = Seg::DS;
  uint8_t op = 0;
  unsigned op_at = 0;  // index of the opcode byte
  bool has_modrm = false;
  uint8_t mod = 3, reg = 0, rm = 0;
  uint16_t disp = 0;
  unsigned after_modrm = 0;  // index of the first byte after ModRM and displacement
  uint8_t imm[4] = {};       // the bytes from there (immediates, moffs)
  unsigned length = 0;       // bytes of the instruction, prefixes included
};

// Decodes the instruction in bytes (the test's bytes without the HLT).
Insn16 decode16(const std::vector<uint8_t>& bytes);

// The offset and segment of a ModRM memory operand.
uint16_t effective_address(const Insn16& in, const Regs& r, Seg& seg);

// False when a 386 raises #UD for the LOCK prefix of this instruction: an
// instruction that cannot be locked, or a register destination.
bool lockable(const Insn16& in);

// The ModRM operand of the instruction (register or memory) of `size`
// bytes; false when memory it needs is not in the test.
bool modrm_operand(const Insn16& in, const Regs& r, const TestMemory& mem, unsigned size, uint32_t& value);

// One fetch or data access; iteration counts string elements done before it.
struct Access {
  Seg seg;
  uint16_t offset;
  uint8_t size;
  uint16_t iteration;
};


// The first of the fetch and the accesses, in the order the instruction
// makes them, that runs past offset 0xFFFF: there a 386 raises #SS (stack
// segment) or #GP. REPE/REPNE comparisons are played from the test's memory.
struct Crossing {
  bool found = false;
  Access at{};
  int vector = VecNone;
};
Crossing first_crossing(const Insn16& in, const Regs& r, const TestMemory& mem);

// The registers after `elements` string elements: SI and DI moved on, CX
// counted down under REP. Other instructions leave them as they are.
Regs after_elements(const Insn16& in, const Regs& r, unsigned elements);

}  // namespace cpu_tools
