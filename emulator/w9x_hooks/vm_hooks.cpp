// The hooks around the VMM's selectors, its debugger, its idle sleep and the
// display VxD's switch-out.
#include "hook_support.h"
#include "w9x_services.h"

#include "descriptors/descriptor_tables.h"
#include "descriptors/segment_registers.h"
#include "exceptions/recovery.h"
#include "host/host_layer.h"
#include "host/kernel_functions.h"
#include "kernel_debugger/kernel_debugger.h"
#include "memory/segment_access.h"
#include "memory/stack.h"
#include "patching/windows_version.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"

namespace {

constexpr uint16_t kSel3B = 0x3B;
constexpr uint32_t kFlagIF = 0x200;
constexpr uint16_t kSwitchOutPort = 0x500;
constexpr uint8_t kHoldSwitchOut = 0x0B, kReleaseSwitchOut = 0x0C;

}  // namespace

int wnW95Sel3BInit(DecodedInstruction*) {
  PutGdtDescriptors(kSel3B, 1);
  AllocGdtSelsReservedForUnix();
  w9xPopStack(20);
  return 0;
}

int wnW95Wdeb386Present(DecodedInstruction*) {
  wdbDebuggerPresent = 1;
  return 0;
}

int wnW95SleepSystem(DecodedInstruction*) {
  EmEntryFrame& f = emFixedFrame();
  f.eax = 0u - f.eax;
  f.ecx = f.eax;
  if (vflags & kFlagIF) pmkfSleep();
  return 0;
}

int wnW95VddHoldSwitchOut(DecodedInstruction*) {
  EmEntryFrame& f = emFixedFrame();
  uint32_t word = 0;
  uint32_t* out = &word;
  const uint32_t at = f.ebx + 8;
  if (!emProbeCall("wnW95VddHoldSwitchOut", [=] { emSegmentAccess(emSegs[EM_DS], at, 4, false, 13, out); }))
    word = 0;
  f.ebp = word;
  outb(kSwitchOutPort, kHoldSwitchOut);
  return 0;
}

// The trap stands in front of a 2-byte instruction; the display driver's
// saved routine is called as a near CALL from behind it would.
int wnW95VddReleaseSwitchOut(DecodedInstruction* insn) {
  EmEntryFrame& f = emFixedFrame();
  insn->eip += 2;
  f.kernel.eip += 2;
  uint32_t esp = f.kernel.esp;
  uint32_t* sp = &esp;
  const uint32_t ret = f.kernel.eip;
  if (emProbeCall("wnW95VddReleaseSwitchOut", [=] { emPushOn(sp, 32, ret); })) {
    f.kernel.esp = esp;
    f.kernel.eip = ret + W95VddSSMCallOff;
  }
  outb(kSwitchOutPort, kReleaseSwitchOut);
  return 0;
}
