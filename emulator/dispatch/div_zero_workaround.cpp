/*
 * Decides whether a divide error is a known case and edits the frame so that the guest can go on.
 * On Windows 9x the first recorded range holding the divide's linear address moves EIP past it and
 * may set EAX or ECX. Failing that, one exact DIV BX is checked for, where BX is mended and EIP is
 * left alone so that the divide runs again. A false result leaves the frame untouched.
 */
#include "div_zero_workaround.h"

#include "decoder/mnemonics.h"
#include "div_zero_ranges.h"
#include "patching/windows_version.h"
#include "runtime/emlog.h"

namespace {

constexpr uint32_t kZdbuiLimit = 0x78df, kZdbuiOffset = 0x4876;

enum Result : uint8_t { R_NOTHING, R_EAX, R_ECX };

struct RangeFix {
  const DivZeroRange* range;
  const char* line;
  Result result;
  uint32_t value;
};

const RangeFix kRangeFixes[] = {
    {&IOSDivZeroRange, "wnPMFault: Div zero Was IOS Bug\n", R_NOTHING, 0},
    {&NDISStallDivZeroRange, "wnPMFault: Div zero Was NDIS STALL Bug\n", R_EAX, 0},
    {&NDISCompDelayDivZeroRange1, "wnPMFault: Div zero Was NDIS COMPDELAY Bug\n", R_EAX, 1},
    {&NDISCompDelayDivZeroRange2, "wnPMFault:Div zero Was NDIS COMPDELAY Bug\n", R_ECX, 1},
};

bool inside(const DivZeroRange& r, uint32_t linear) { return r.start != 0 && linear >= r.start && linear < r.end; }

bool is_divide(const DecodedInstruction* insn) {
  return insn->mnemonic == emMnemonics[MN_DIV] || insn->mnemonic == emMnemonics[MN_IDIV];
}

}  // namespace

bool emDivZeroWorkaround(EmEntryFrame* frame, const DecodedInstruction* insn) {
  if (!is_divide(insn)) return false;
  const uint32_t linear = insn->cs.base + insn->start;
  if (IsWin9x()) {
    for (const RangeFix& fix : kRangeFixes) {
      if (!inside(*fix.range, linear)) continue;
      emLog("wnPMFault: Div zero at EIP = 0x%x\n", insn->start);
      emLog("%s", fix.line);
      frame->kernel.eip = insn->eip;
      if (fix.result == R_EAX) frame->eax = fix.value;
      if (fix.result == R_ECX) frame->ecx = fix.value;
      return true;
    }
  }
  // F7 F3 is DIV BX in 16-bit code, and the count of 2 rules out a prefix.
  const bool zdbui = insn->cs.highest == kZdbuiLimit && insn->start == kZdbuiOffset && insn->count == 2 &&
                     insn->bytes[0] == 0xf7 && insn->bytes[1] == 0xf3;
  if (zdbui && (frame->ebx & 0xffff) == 0) {
    emLog("wnPMFault: Fixing ZDBUI16 Div zero\n");
    // Only the low word changes: EBX 0x12340000 becomes 0x12340001.
    frame->ebx = (frame->ebx & 0xffff0000u) | 1;
    return true;
  }
  return false;
}
