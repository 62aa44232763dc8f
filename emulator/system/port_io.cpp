/*
 * Carries out the guest's port instructions by pairing a checked port access with an operand or
 * segment access. emIN and emOUT move one value between the accumulator and a port, while emINS
 * and emOUTS share string_io, which differs by direction. string_io updates the guest's registers
 * after each element and picks the resume address at the end, so a long REP is spread over several
 * events without extra state.
 */
#include "port_io.h"

#include "decoder/operand_access.h"
#include "descriptors/segment_registers.h"
#include "memory/io_access.h"
#include "memory/segment_access.h"
#include "runtime/emlog.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"
#include "trace/trace_mask.h"

namespace {

constexpr uint32_t kEDX = 2, kECX = 1, kESI = 6, kEDI = 7;
constexpr uint32_t kDF = 0x400, kGeneralProtection = 13;

// Register and memory operands encode their size with different constants, hence two functions.
uint32_t register_size(const Operand& o) { return o.size == EM_REG_BYTE ? 1 : o.size == EM_REG_WORD ? 2 : 4; }
uint32_t element_size(const Operand& o) { return o.size == EM_SIZE_BYTE ? 1 : o.size == EM_SIZE_WORD ? 2 : 4; }

uint16_t port_of(const Operand& o) {
  return o.kind == EM_OPERAND_REGISTER ? uint16_t(*emGeneralRegister(kEDX)) : uint16_t(o.value & 0xff);
}

// register = its bits outside mask kept, value within mask.
void set_masked(uint32_t* reg, uint32_t value, uint32_t mask) { *reg = (*reg & ~mask) | (value & mask); }

int string_io(DecodedInstruction* insn, bool out) {
  const Operand& memory = insn->operands[out ? 1 : 0];
  const uint32_t size = element_size(memory);
  const uint16_t port = uint16_t(*emGeneralRegister(kEDX));
  const bool rep = (insn->prefixes & EM_PREFIX_REP) != 0;
  // With 16-bit addressing SI, DI and CX take part, and the upper register halves survive through
  // set_masked.
  const uint32_t mask = insn->address_size == 32 ? 0xffffffffu : 0xffff;
  uint32_t* index = emGeneralRegister(out ? kESI : kEDI);
  uint32_t* ecx = emGeneralRegister(kECX);
  // REP with a zero count skips the loop, and the guest resumes after the instruction.
  uint32_t count = rep ? *ecx & mask : 1;
  const int32_t step = (vflags & kDF) ? -int32_t(size) : int32_t(size);
  const char* name = out ? "emOUTS" : "emINS";
  if (emTraced(EM_TRACE_IO)) {
    emLog("%s: port %x, len %d, cnt %d\n", name, port, int(size), int(count));
    emLog("%s: %s %x, rECX %x, IncDec %d\n", name, out ? "rESI" : "rEDI", *index, *ecx, int(step));
  }
  const SegmentCache& segment = emSegs[emOperandSegment(memory)];
  for (uint32_t moved = 0; count && moved < EM_STRING_IO_PER_EVENT; ++moved) {
    const uint32_t offset = *index & mask;
    uint32_t value = 0;
    if (out) {
      emSegmentAccess(segment, offset, size, false, kGeneralProtection, &value);
      emAccessIO(port, size, true, &value);
    } else {
      // The zero element first: an unwritable destination faults before the port is read.
      emSegmentAccess(segment, offset, size, true, kGeneralProtection, &value);
      emAccessIO(port, size, false, &value);
      emSegmentAccess(segment, offset, size, true, kGeneralProtection, &value);
    }
    // Done after the element has moved, so a fault leaves the registers at the element that
    // failed. With a 16-bit mask 0xffff + 1 wraps to 0.
    set_masked(index, *index + uint32_t(step), mask);
    if (rep) set_masked(ecx, *ecx - 1, mask);
    count = rep ? count - 1 : 0;
  }
  // For a count of 1029 the first event moves 1024, leaves 5 in ECX and returns to the
  // instruction's start; the second finishes and goes past it.
  emFixedFrame().kernel.eip = count ? insn->start : insn->eip;
  return 0;
}

}  // namespace

int emIN(DecodedInstruction* insn) {
  const Operand& accumulator = insn->operands[0];
  const uint32_t size = register_size(accumulator);
  uint32_t value = 0;
  emAccessIO(port_of(insn->operands[1]), size, false, &value);
  emOperandAccess(insn, &accumulator, 0, size, true, &value);
  return 0;
}

int emOUT(DecodedInstruction* insn) {
  const Operand& accumulator = insn->operands[1];
  const uint32_t size = register_size(accumulator);
  uint32_t value = 0;
  emOperandAccess(insn, &accumulator, 0, size, false, &value);
  emAccessIO(port_of(insn->operands[0]), size, true, &value);
  return 0;
}

int emINS(DecodedInstruction* insn) { return string_io(insn, false); }
int emOUTS(DecodedInstruction* insn) { return string_io(insn, true); }
