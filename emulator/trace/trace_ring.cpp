/*
 * Keeps a circular history of decoded instructions and delivered exceptions and prints it on
 * request. Both kinds of record are DecodedInstruction values, so one disassembler serves the live
 * trace lines and the dump. emTraceRingInit must run before exceptions are recorded, since each of
 * those starts as a copy of the template built there. The trace mask governs only the live lines;
 * records are stored whatever it holds.
 */
#include "trace_ring.h"

#include "decoder/decoder.h"
#include "decoder/opcode_record.h"
#include "descriptors/segment_registers.h"
#include "disasm.h"
#include "exceptions/exception_state.h"
#include "kernel_debugger/vxd_call_trace.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "runtime/strings.h"
#include "startup/em_state.h"
#include "trace_mask.h"

namespace {

constexpr uint8_t kRepne = 0xf2, kRep = 0xf3;
constexpr uint8_t kInt = 0xcd, kVxdCall = 0x20;  // INT 20h: a VxD service call
constexpr uint8_t kExceptionBytes[2] = {0xcd, 0x22};  // INT 22h

struct Ring {
  DecodedInstruction entries[kTraceBuild ? EM_TRACE_RING : 1];
  uint32_t index;       // the next entry written
  uint32_t last_start;  // linear address of the instruction recorded last
  DecodedInstruction exception;  // the exception record's template
};
Ring ring;

// Hands out the slot to overwrite and moves index on, so index names the oldest entry once the
// ring is full.
DecodedInstruction& next_entry() {
  DecodedInstruction& e = ring.entries[ring.index];
  ring.index = (ring.index + 1) % EM_TRACE_RING;
  return e;
}

}  // namespace

void emTraceRingInit() {
  if (!kTraceBuild) return;
  emrt::memset(&ring, 0, sizeof ring);
  DecodedInstruction& x = ring.exception;
  x.cs.attr = EM_ATTR_PRESENT;
  x.cs.highest = 0xffff;
  emDecodeBytes(&x, kExceptionBytes, sizeof kExceptionBytes);
  emDecodeOperand(&x, &x.operands[1], OT_ZERO_D);  // the error
  x.routine = nullptr;
}

void emTraceRingAdd(const DecodedInstruction* insn) {
  if (!kTraceBuild) return;
  const uint32_t linear = insn->cs.base + insn->start;
  // Only the instruction recorded last is compared, so the same string instruction is recorded
  // again once another has come between. Exception records leave last_start alone.
  if ((insn->bytes[0] == kRepne || insn->bytes[0] == kRep) && linear == ring.last_start) return;
  ring.last_start = linear;
  next_entry() = *insn;
  if (!emTraced(EM_TRACE_DISASM_ALL) && !(insn->routine && emTraced(EM_TRACE_DISASM_ROUTINES))) return;
  emDisasm(insn);
  if ((insn->mode & EM_MODE_PROTECTED) && insn->bytes[0] == kInt && insn->bytes[1] == kVxdCall) wnVxdCallTrace(insn->start);
}

void emTraceRingAddException(uint32_t vector, uint32_t error) {
  if (!kTraceBuild) return;
  DecodedInstruction& e = next_entry();
  e = ring.exception;
  e.mnemonic = (error & 1) ? "hwint" : "exceptn";
  e.operands[0].value = vector;
  e.operands[1].value = error;
  e.cs = emSegs[EM_CS];
  e.start = e.eip = emInstructionStart;
  // The mode is set before OT_STACK is decoded and the record disassembled, as the template's mode
  // is not the guest's current one.
  e.mode = emInProtectedMode() ? EM_MODE_PROTECTED : 0;
  emDecodeOperand(&e, &e.operands[2], OT_STACK);
  if (emTraced(EM_TRACE_DISASM_ALL | EM_TRACE_DISASM_ROUTINES)) emDisasm(&e);
}

void emTraceRingDump() {
  if (!kTraceBuild) return;
  emLog("Dumping trace buffer. Time goes back reading down...\n");
  // n = 255 gives the slot before index, the newest; n = 0, the oldest slot, is left out. After
  // 300 additions index is 44, so the dump starts at slot 43, numbered 44.
  for (uint32_t n = EM_TRACE_RING - 1; n >= 1; --n) {
    const DecodedInstruction& e = ring.entries[(n + ring.index) % EM_TRACE_RING];
    if (!e.mnemonic) continue;  // never written
    emLog("%4u> ", (n + ring.index + 1) % EM_TRACE_RING);
    emDisasm(&e);
  }
  emLog("TraceBuffer end:\n");
}
