// The routines run after a stepped coprocessor instruction stored its
// result: the stored status word becomes the one saved at the error, and the
// instructions that end the error state end it here too.
#include "decoder/operand_access.h"
#include "fpu.h"
#include "host/host_layer.h"
#include "runtime/emlog.h"
#include "trace/trace_mask.h"

namespace {

// Bit 7 of the status word, which says that an unmasked exception is pending.
constexpr uint16_t kErrorSummary = 0x80;

bool fp_traced() { return emTraced(EM_TRACE_FP | EM_TRACE_FP_STEP); }

// The environment's words: control, status, tag at 0, 4, 8 (32-bit) or 0, 2, 4 (16-bit).
struct Environment {
  uint8_t bytes[28];
  uint32_t size, width;
  // Assembles the word from its low and high byte: word(1), the status, comes from bytes 4 and 5
  // at width 4, and from bytes 2 and 3 at width 2.
  uint16_t word(uint32_t n) const { return uint16_t(bytes[n * width] | bytes[n * width + 1] << 8); }
  void set_word(uint32_t n, uint16_t v) {
    bytes[n * width] = uint8_t(v);
    bytes[n * width + 1] = uint8_t(v >> 8);
  }
};

Environment read_environment(DecodedInstruction* insn) {
  Environment env{};
  const bool big = insn->operand_size == 32;
  env.size = big ? 28 : 14;
  env.width = big ? 4 : 2;
  // Covers just the environment, 28 or 14 bytes, even for FSAVE, so the register contents stored
  // behind it stay as the coprocessor wrote them.
  emOperandAccess(insn, &insn->operands[0], 0, env.size, false, env.bytes);
  return env;
}

}  // namespace

int emFSTSW(DecodedInstruction* insn) {
  if (fp_traced()) emLog("emFSTSW: Status word %x\n", emFpu.saved_status);
  uint16_t status = emFpu.saved_status;
  emOperandAccess(insn, &insn->operands[0], 0, 2, true, &status);
  return 0;
}

int emFSTENV(DecodedInstruction* insn) {
  if (fp_traced()) emLog("emFSTENV: Status word emulation\n");
  Environment env = read_environment(insn);
  // Taken before emFPReset, which zeroes the saved status.
  const uint16_t saved = emFpu.saved_status;
  if (fp_traced())
    emLog(env.width == 4 ? "emFSTENV32: Control %x, Old Status %x, New Status %x, Tag %x\n"
                         : "emFSTENV16: Control %x, Old Status %x, New Status %x, Tag %x\n",
          env.word(0), env.word(1), saved, env.word(2));
  env.set_word(1, saved);
  emOperandAccess(insn, &insn->operands[0], 0, env.size, true, env.bytes);
  emFPReset();
  // The status goes back without its summary bit, so 0x3881 is loaded as 0x3801. A saved status of
  // 0 means there is nothing to put back.
  if (saved != 0) emSetFpuStatus(uint16_t(saved & ~kErrorSummary));
  return 0;
}

int emFSAVE(DecodedInstruction* insn) {
  if (fp_traced()) emLog("emFSAVE: Status word emulation\n");
  Environment env = read_environment(insn);
  if (fp_traced()) emLog("emFSAVE: Before: Control %x, Status %x, Tag %x\n", env.word(0), env.word(1), env.word(2));
  env.set_word(1, emFpu.saved_status);
  emOperandAccess(insn, &insn->operands[0], 0, env.size, true, env.bytes);
  // No status is reloaded here, unlike in emFSTENV, because FNSAVE itself reinitialises the
  // coprocessor after storing.
  emFPReset();
  return 0;
}

int emFCLEX(DecodedInstruction*) {
  if (fp_traced()) emLog("emFCLEX: CLEAR Exception\n");
  // The real instruction has already run in the step, so what remains is the emulator's own record
  // of the error and TS.
  emFPReset();
  return 0;
}

int emFINIT(DecodedInstruction*) {
  if (fp_traced()) emLog("emFINIT: Reinit FPU\n");
  emFPReset();
  return 0;
}
