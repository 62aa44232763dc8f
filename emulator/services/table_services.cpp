/*
 * Answers the small services from the guest's registers and flags, the debug-step flag, the log
 * and the host. The register dumps share one helper, and several services are accepted but do
 * nothing.
 */
#include "table_services.h"

#include "dispatch/debug_step.h"
#include "guest_registers.h"
#include "host/kernel_functions.h"
#include "host/notices.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "runtime/syscalls.h"
#include "trace/dumps.h"
#include "trace/trace_ring.h"

namespace {

constexpr uint16_t kStackSelector = 0x68;

void dump_registers() {
  emLog("------------------------------ register dump ------------------------------\n");
  emDumpCpuState(wnRegs().kernel.eip);
  emLogFlush();
}

}  // namespace

int wnDumpRegs(DecodedInstruction*) {
  dump_registers();
  return 0;
}

int wnDumpRegs16(DecodedInstruction*) {
  if (kTraceBuild) dump_registers();
  return 0;
}

int wnDumpRegs32(DecodedInstruction*) {
  if (kTraceBuild) dump_registers();
  return 0;
}

int wnSleep(DecodedInstruction*) {
  // The guest sleeps only while it accepts interrupts; with IF clear the call returns at once.
  if (vflags & EM_FLAG_IF) pmkfSleep();
  return 0;
}

int wnSSHack(DecodedInstruction*) {
  // The mask drops the privilege bits, so AX 0x68 to 0x6b all set ZF. The flag is the whole
  // answer; EAX keeps its value.
  wnSetFlag(EM_FLAG_ZF, (wnLow16(wnRegs().eax) & ~3u) == kStackSelector);
  return 0;
}

int wnNoOp(DecodedInstruction*) { return 0; }
int wnSetContextTest(DecodedInstruction*) { return 0; }
int wnDebugIRET(DecodedInstruction*) { return 0; }
int wnTestFault(DecodedInstruction*) { return 0; }

int wnClearDebug(DecodedInstruction*) {
  // Clears the same flag wnSetDebug sets, so repeated calls of either are harmless and do not
  // nest.
  emDebugStep = 0;
  return 0;
}

int wnSetDebug(DecodedInstruction*) {
  emDebugStep = 1;
  return 0;
}

int wnFlushTrace(DecodedInstruction*) {
  emLog("wnFlushTrace called.\n");
  emLogFlush();
  if (kTraceBuild) emTraceRingDump();
  return 0;
}

int wnGetVMPid(DecodedInstruction*) {
  wnRegs().eax = uint32_t(emrt::getpid());
  return 0;
}

int wnGetVxlWinDebugMask(DecodedInstruction*) {
  wnRegs().eax = emParams.vxlwindbg;
  return 0;
}

int wnNormalExitVM(DecodedInstruction*) { emSendServerQuit(); }
