/*
 * Logs one interrupt with its source and target when its trace bit is on, taking AX from the EAX
 * saved in the fixed frame; vector 14 adds the CR2 line.
 */
#include "int_trace.h"

#include "runtime/emlog.h"
#include "startup/em_state.h"
#include "startup/entry_frame.h"
#include "trace_mask.h"

namespace {
constexpr uint32_t kPageFault = 14;
}

void emTraceInt(const char* gate, uint32_t vector, uint32_t from_cs, uint32_t from_eip, uint32_t to_cs,
                uint32_t to_eip) {
  if (!emTraced(EM_TRACE_INT)) return;
  emLog("%s: INT %x: from %x:%x to %x:%x, ax=%x\n", gate, vector, from_cs, from_eip, to_cs, to_eip,
        emFixedFrame().eax & 0xffff);
  if (vector == kPageFault) emLog("==> PAGE FAULT: cr2 = %x\n", emCR2);
}
