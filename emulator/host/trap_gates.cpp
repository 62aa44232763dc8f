/*
 * Points the host's IDT gates for vectors 1 and 6 at the emulator's stubs through requests to the
 * module, and undoes it. A static count of accepted gates links the two: restoring does nothing
 * while it is 0. The flag merge is separate and works on a stub's frame.
 */
#include "trap_gates.h"

#include <em_interface.h>

#include "host_layer.h"
#include "runtime/emlog.h"
#include "runtime/syscalls.h"
#include "startup/em_state.h"
#include "vxlcall.h"

namespace {

constexpr uint32_t kTrapGateAccess = 0xaf;  // present 32-bit trap gate, DPL 1
constexpr uint32_t kFullAccess = 2;
// The masks are complements, so each EFLAGS bit has exactly one source.
constexpr uint32_t kKernelFlagsTaken = 0xfffff300u, kFrameFlagsKept = 0xcffu;

struct TrapGate {
  uint32_t vector;
  void (*stub)();
};
const TrapGate kGates[] = {{1, emTrapStub1}, {6, emTrapStub6}};

uint32_t redirected;

int32_t set_trap_gate(dscr_req* request) {
  sysCallT call{SET_TRAP_GATE, uint32_t(uintptr_t(request)), 0, 0, 0};
  return vxlCall(&call);
}

}  // namespace

void RedirectUnixIDTGates() {
  if (vxl_security != kFullAccess) return;
  for (const TrapGate& g : kGates) {
    dscr_req request{g.vector * 8, uint32_t(uintptr_t(g.stub)), EM_SEL_CODE, kTrapGateAccess, 0};
    if (set_trap_gate(&request) == -1) {
      emLog("RedirectUnixIDTGates: SET_TRAP_GATE failed, TRAP=%02x, errno=%d\n", g.vector, emrt::em_errno);
      // A refused gate is not counted, and the next one is still tried.
      continue;
    }
    ++redirected;
    emLog("RedirectUnixIDTGates: SET_TRAP_GATE TRAP=%02x\n", g.vector);
  }
}

void RestoreUnixIDTGates() {
  if (!redirected) return;
  dscr_req request{};
  if (set_trap_gate(&request) == -1) {
    emLog("RestoreUnixIDTGates: SET_TRAP_GATE failed, errno = %d\n", emrt::em_errno);
  } else {
    emLog("RestoreUnixIDTGates: SET_TRAP_GATE success\n");
  }
  // Cleared after a failure too, so a second call sends nothing.
  redirected = 0;
}

uint32_t emRedirectedGates() { return redirected; }

extern "C" void emTrapGateFlags(EmEntryFrame* frame) {
  frame->kernel.eflags = (wnGetKernVflags() & kKernelFlagsTaken) | (frame->kernel.eflags & kFrameFlagsKept);
}
