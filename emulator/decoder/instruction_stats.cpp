/*
 * Raises a counter in each handled instruction's opcode record and later logs the non-zero
 * counters with their sum; without EM_TRACE both functions are empty.
 */
#include "instruction_stats.h"

#include "mnemonics.h"
#include "opcode_record.h"
#include "runtime/emlog.h"

#if EM_TRACE

namespace {
uint32_t dump(const OpcodeRecord* records, int n) {
  uint32_t total = 0;
  for (int i = 0; i < n; ++i) {
    if (!records[i].count) continue;
    emLog("Instruction %s/%s:\t%d\n", emMnemonics[records[i].mnemonic16], emMnemonics[records[i].mnemonic32],
          records[i].count);
    total += records[i].count;
  }
  return total;
}
}  // namespace

void emCountInstruction(const DecodedInstruction* insn) {
  // A null pointer means the decoded instruction has no counter to raise.
  if (insn->executions) ++*insn->executions;
}

void emDumpInstructionStats() {
  uint32_t total = dump(emOneByteMap, 256) + dump(emTwoByteMap, 256);
  // Group members keep their own counters, eight to a group.
  for (const auto& group : emGroups) total += dump(group, 8);
  emLog("Instruction Totals: %d\n", total);
}

#else

void emCountInstruction(const DecodedInstruction*) {}
void emDumpInstructionStats() {}

#endif
