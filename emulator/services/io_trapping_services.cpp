/*
 * Serves the four port-trapping requests through one helper: each handler supplies only its log
 * line and the enable and global choices, and the helper takes the port from EDX and answers 0.
 */
#include "enhanced_mode.h"
#include "guest_registers.h"
#include "memory/port_trapping.h"
#include "runtime/emlog.h"
#include "trace/trace_mask.h"

namespace {

int trapping(const char* line, bool enable, bool global) {
  const uint32_t port = wnRegs().edx;
  if (emTraced(EM_TRACE_VERBOSE)) emLog(line, port);
  // Only DX names the port, though the log line shows all of EDX: 0x103f8 is logged whole but acts
  // on port 0x3f8.
  EmPortTrapping(uint16_t(port), enable, global);
  return 0;
}

}  // namespace

int wnEnableGlobalIOTrapping(DecodedInstruction*) {
  return trapping("wnEnableGlobalTrapping called, port = %x\n", true, true);
}
int wnDisableGlobalIOTrapping(DecodedInstruction*) {
  return trapping("wnDisableGlobalTrapping called, port = %x\n", false, true);
}
int wnEnableLocalIOTrapping(DecodedInstruction*) {
  return trapping("wnEnableLocalTrapping called, port = %x\n", true, false);
}
int wnDisableLocalIOTrapping(DecodedInstruction*) {
  return trapping("wnDisableLocalTrapping called, port = %x\n", false, false);
}
