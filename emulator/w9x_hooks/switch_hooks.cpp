// Memory-context, VM and display switches: vm86 commands the kernel module
// applies before the guest resumes. A failure is logged, the guest not told.
#include "display_base.h"
#include "hook_support.h"
#include "w9x_services.h"

#include "host/vxlcall.h"
#include "startup/entry_frame.h"
#include "trace/trace_mask.h"

namespace {

constexpr uint32_t kSwitchTrace = EM_TRACE_W9X_MM | EM_TRACE_VERBOSE;

// Hands one command with up to two arguments to the module; the remaining words are 0. Nothing is
// returned, so the hooks finish the same way whether or not the command failed.
void send(uint32_t command, uint32_t a1, uint32_t a2, const char* failure) {
  sysCallT call{command, a1, a2, 0, 0};
  vxlCallMsg(&call, failure);
}

}  // namespace

void SetDspVirtBase(uint32_t base) {
  if (emTraced(kSwitchTrace)) emLog("SetDspVirtBase(%x)\n", base);
  send(SET_WIN_DSPVIRTBASE, base, 0, "wnW95SetDspVirtBase: failed SET_WIN_DSPVIRTBASE");
}

int wnW95Cswitch(DecodedInstruction*) {
  uint32_t context;
  // The context is the fourth double word from ESP. After a fault it reads as 0, and the switch is
  // still sent with that.
  w9xStackWords("wnW95Cswitch", 12, &context, 1);
  const uint32_t edi = emFixedFrame().edi;
  if (emTraced(kSwitchTrace)) emLog("wnW95Cswitch: NewContext %x, edi=%x\n", context, edi);
  send(WIN95_CONTEXT_SWITCH, context, edi, "wnW95Cswitch: failed WIN95_CONTEXT_SWITCH");
  return 0;
}

int wnW95VMSwitch(DecodedInstruction*) {
  const uint32_t vm = emFixedFrame().ebx;
  if (emTraced(kSwitchTrace)) emLog("wnW95VMSwitch, ebx=%x\n", vm);
  send(WIN95_VM_SWITCH, vm, 0, "wnW95VMSwitch: failed WIN95_VM_SWITCH");
  return 0;
}

int wnW95ContextDestroy(DecodedInstruction*) {
  const uint32_t context = emFixedFrame().esi;
  if (emTraced(kSwitchTrace)) emLog("wnW95ContextDestroy: Context %x\n", context);
  send(WIN95_CONTEXT_EXIT, context, 0, "wnW95ContextDestroy: failed WIN95_CONTEXT_EXIT");
  // The guest resumes with one double word less on its stack, even when the command failed.
  w9xPopStack(4);
  return 0;
}

int wnW95SetDspVirtBase(DecodedInstruction*) {
  SetDspVirtBase(emFixedFrame().eax);
  // Drops three double words. The base came from EAX, so nothing has to be read from the stack
  // before this.
  w9xPopStack(12);
  return 0;
}
