/*
 * Copies bytes between an emulation routine's buffer and the place a decoded operand names.
 * emOperandAccess branches on the operand's kind: a register goes to register_access, which finds
 * its storage and copies directly, while a memory operand is resolved by emEffectiveAddress and
 * handed with its cached segment to the checked access. Addresses are computed from the registers
 * as they stand at the call, so changing a base or index register between two accesses moves the
 * second one.
 */
#include "operand_access.h"

#include "descriptors/segment_registers.h"
#include "memory/segment_access.h"
#include "runtime/strings.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"

namespace {

constexpr uint32_t kGeneralProtection = 13, kStackFault = 12;
constexpr uint32_t kLargestAccess = 4095;

// Where register n of cls lives, and how many bytes it holds; null when none.
uint8_t* register_bytes(uint8_t cls, uint8_t n, uint32_t* width) {
  switch (cls) {
    case EM_REG_BYTE:
      *width = 1;
      // Numbers 4-7 are the second bytes of the first four registers: n = 5 gives register 1 (ECX)
      // plus one byte, which is CH.
      return reinterpret_cast<uint8_t*>(emGeneralRegister(n & 3)) + (n >> 2 & 1);
    case EM_REG_WORD: *width = 2; return reinterpret_cast<uint8_t*>(emGeneralRegister(n));
    case EM_REG_DWORD: *width = 4; return reinterpret_cast<uint8_t*>(emGeneralRegister(n));
    case EM_REG_CONTROL: *width = 4; return reinterpret_cast<uint8_t*>(emControlRegister(n));
    case EM_REG_DEBUG: *width = 4; return reinterpret_cast<uint8_t*>(&emDR[n & 7]);
    case EM_REG_TEST: *width = 4; return reinterpret_cast<uint8_t*>(&emTestReg[n & 7]);
    default: return nullptr;
  }
}

int register_access(const Operand* op, uint32_t length, bool write, void* buffer) {
  if (op->size == EM_REG_SEGMENT) {
    if (write || length > 2 || op->reg >= EM_SEGMENT_REGISTERS) return -1;
    emrt::memcpy(buffer, &emSegs[op->reg].selector, length);
    return 0;
  }
  uint32_t width = 0;
  uint8_t* at = op->reg < 8 ? register_bytes(op->size, op->reg, &width) : nullptr;
  // A shorter length is accepted and touches the low bytes, leaving the rest of the register as it
  // was.
  if (!at || length == 0 || length > width) return -1;
  if (write) emrt::memcpy(at, buffer, length);
  else emrt::memcpy(buffer, at, length);
  return 0;
}

}  // namespace

uint32_t* emGeneralRegister(uint32_t n) {
  EmEntryFrame& f = emFixedFrame();
  uint32_t* const words[8] = {&f.eax, &f.ecx, &f.edx, &f.ebx, &f.kernel.esp, &f.ebp, &f.esi, &f.edi};
  return words[n & 7];
}

uint32_t emEffectiveAddress(const DecodedInstruction* in, const Operand* op) {
  uint32_t ea = op->value;
  const uint8_t base = emOperandBase(*op), index = emOperandIndex(*op);
  if (base < 8) ea += *emGeneralRegister(base);
  if (index < 8) ea += *emGeneralRegister(index) << emOperandScale(*op);
  // With BX = 0xfff0 and a displacement of 0x20 the sum 0x10010 becomes 0x10.
  return in->address_size == 16 ? ea & 0xffff : ea;
}

uint32_t emOperandLinear(const DecodedInstruction* in, const Operand* op) {
  return emSegs[emOperandSegment(*op) % EM_SEGMENT_REGISTERS].base + emEffectiveAddress(in, op);
}

int emOperandAccess(DecodedInstruction* in, const Operand* op, uint32_t extra, uint32_t length, bool write,
                    void* buffer) {
  if (op->kind == EM_OPERAND_REGISTER) return register_access(op, length, write, buffer);
  if (op->kind != EM_OPERAND_MEMORY || length > kLargestAccess) return -1;
  const uint8_t seg = emOperandSegment(*op) % EM_SEGMENT_REGISTERS;
  const SegmentCache& cache = emSegs[seg];
  // The extra offset is added after the 16-bit wrap, so 0xfffe plus 2 reaches the segment check as
  // 0x10000.
  const uint32_t offset = emEffectiveAddress(in, op) + extra;
  emSegmentAccess(cache, offset, length, write, seg == EM_SS ? kStackFault : kGeneralProtection, buffer);
  // A faulting access does not return, so the record names a write that has taken place.
  if (write) {
    in->write_address = cache.base + offset;
    in->write_size = uint8_t(length);
  }
  return 0;
}
