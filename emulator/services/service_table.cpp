/*
 * Dispatches the service trap: emVexalFunc moves the guest past the instruction, takes the service
 * number from the first operand, finds the handler and passes its answer back. A slot's position
 * in the table, not the number written in its SLOT, decides which handler a guest reaches. Trace
 * slots also hold the name and call count that the statistics print, while release slots are bare
 * handlers; emServiceHandler hides that difference from the dispatcher.
 */
#include "service_table.h"

#include "dos_trace/int_dbg.h"
#include "enhanced_mode.h"
#include "kernel_debugger/segment_notices.h"
#include "startup/entry_frame.h"
#include "statistics.h"
#include "swap_file/swap_file.h"
#include "table_services.h"
#include "unix_bridge/unix_call.h"
#include "w9x_hooks/w9x_services.h"

// Slot n: the handler (the trace build adds the slot's name and a count).
#if EM_TRACE
#define SLOT(n, handler) {handler, kServiceNames[n], 0}
#else
// The number is dropped in this build, so it must be kept equal to the slot's position by hand;
// the trace build picks the name with it.
#define SLOT(n, handler) handler
#endif
// A slot whose service is not served here (yet): the dispatcher refuses it.
#define EMPTY(n) SLOT(n, nullptr)

// Entries stay in number order, with EMPTY holding the place of an unserved number: without
// EMPTY(0x58), wnW95ContextDestroy would answer 0x58 and the later handlers would shift with it.
VexalServiceSlot wn_service_table[EM_SERVICES] = {
    EMPTY(0x00), SLOT(0x01, wnMovFlat), SLOT(0x02, wnReportFast9), SLOT(0x03, wnFreeXMS),
    SLOT(0x04, wnDoFastShut9), SLOT(0x05, wnRepStoswA), SLOT(0x06, wnLDTLoopA), SLOT(0x07, wnSetDSCR1),
    SLOT(0x08, wnSetDSCR2), SLOT(0x09, wnFastPM1), SLOT(0x0a, wnDumpRegs), SLOT(0x0b, wnSleep),
    SLOT(0x0c, wnSetDSCR3), SLOT(0x0d, wnKillDSCR1), SLOT(0x0e, wnSetBase1), SLOT(0x0f, wnSSHack),
    SLOT(0x10, wnDumpStats), SLOT(0x11, wnNoOp), SLOT(0x12, wnClearStats), SLOT(0x13, wnSetContextTest),
    SLOT(0x14, wnClearDebug), SLOT(0x15, wnSetDebug), SLOT(0x16, wnUnixCall), SLOT(0x17, wnDebugIRET),
    SLOT(0x18, wnFlushTrace), SLOT(0x19, wnDoFast386RM), SLOT(0x1a, wnWinInitBroadcast), SLOT(0x1b, wnGetVMPid),
    SLOT(0x1c, wnEnableGlobalIOTrapping), SLOT(0x1d, wnDisableGlobalIOTrapping),
    SLOT(0x1e, wnEnableLocalIOTrapping), SLOT(0x1f, wnDisableLocalIOTrapping),
    SLOT(0x20, wnDumpRegs16), SLOT(0x21, wnDumpRegs32), SLOT(0x22, wnDisplayCharAL), SLOT(0x23, wnDisplayCharDL),
    SLOT(0x24, wnDisplayStrESSI), SLOT(0x25, wnDisplayStrDSESI), SLOT(0x26, wnDisplayStrDSSI), SLOT(0x27, wnDefineSegment),
    SLOT(0x28, wnPageDiscardPages), SLOT(0x29, wnSub0357C), SLOT(0x2a, wnINTdbg), SLOT(0x2b, wnFlushV86Maps),
    SLOT(0x2c, wnFlushTLB), SLOT(0x2d, wnSub04E23), SLOT(0x2e, wnSetWinHighVMBase), SLOT(0x2f, wnNoOp),
    SLOT(0x30, wnTestFault), SLOT(0x31, wnFreeGDTSel), SLOT(0x32, wnPageFile), SLOT(0x33, wnEnterWinEnh),
    SLOT(0x34, wnLeaveWinEnh), SLOT(0x35, wnAllocGdtRing2), SLOT(0x36, wnAllocGdt95), SLOT(0x37, wnDevDetPopw),
    SLOT(0x38, wnW95Cswitch), SLOT(0x39, wnW95mmFlushTLB), SLOT(0x3a, wnW95UnMapPgrAlias),
    SLOT(0x3b, wnW95LinPageUnlock), SLOT(0x3c, wnW95MMMapPhys), SLOT(0x3d, wnW95MMAlias),
    SLOT(0x3e, wnW95PageDecommit), SLOT(0x3f, wnW95mmAge), SLOT(0x40, wnW95Sel3BInit),
    SLOT(0x41, wnW95Wdeb386Present), SLOT(0x42, wnW95UnmapTmpAlias), SLOT(0x43, wnW95DonateToCache),
    SLOT(0x44, wnW95PgFreeArgs), SLOT(0x45, wnW95PgFreeFlush), SLOT(0x46, wnW95InstSwapArgs),
    SLOT(0x47, wnW95InstSwapFlush), SLOT(0x48, wnW95VMSwitch), SLOT(0x49, wnW95PageDiscardPages),
    SLOT(0x4a, wnW95PageFlush), SLOT(0x4b, wnW95PageCommitPhys), SLOT(0x4c, wnW95ModPageBits),
    SLOT(0x4d, wnW95ModPerms), SLOT(0x4e, wnW95PageCommit), SLOT(0x4f, wnW95SleepSystem),
    SLOT(0x50, wnOSR2PageDecommit), SLOT(0x51, wnW98ModPerms), SLOT(0x52, wnW98LinPageUnlock),
    EMPTY(0x53), EMPTY(0x54), EMPTY(0x55), EMPTY(0x56), EMPTY(0x57),
    EMPTY(0x58), SLOT(0x59, wnW95ContextDestroy), SLOT(0x5a, wnW95SetDspVirtBase), SLOT(0x5b, wnGetVxlWinDebugMask),
    SLOT(0x5c, wnW95VddHoldSwitchOut), SLOT(0x5d, wnW95VddReleaseSwitchOut), SLOT(0x5e, wnNormalExitVM),
    SLOT(0x5f, wnW95DestroyVM),
};

#undef EMPTY
#undef SLOT

EmRoutine emServiceHandler(uint32_t number) {
  // The whole number is compared, without the masking emVexalFuncName does: 0x105 is refused here,
  // not taken as 5.
  if (number >= EM_SERVICES) return nullptr;
#if EM_TRACE
  return wn_service_table[number].handler;
#else
  return wn_service_table[number];
#endif
}

int emVexalFunc(DecodedInstruction* insn) {
  // Set before the handler runs, so one that jumps, such as wnDoFastShut9, has the last word on
  // EIP, and one that adjusts it, such as wnDoFast386RM, starts from the resume address. EIP has
  // moved even when the answer is -1.
  emFixedFrame().kernel.eip = insn->eip;
  const uint32_t number = insn->operands[0].value;
  const EmRoutine handler = emServiceHandler(number);
  if (!handler) return -1;
#if EM_TRACE
  // Counted before the call, so a handler that does not return is still counted and wnDumpStats
  // includes its own call.
  ++wn_service_table[number].count;
#endif
  return handler(insn);
}
