#include "service_table.h"

#include "dos_trace/int_dbg.h"
#include "enhanced_mode.h"
#include "kernel_debugger/segment_notices.h"
#include "startup/entry_frame.h"
#include "statistics.h"
#include "table_services.h"

// Slot n: the handler (the trace build adds the slot's name and a count).
#if EM_TRACE
#define SLOT(n, handler) {handler, kServiceNames[n], 0}
#else
#define SLOT(n, handler) handler
#endif
// A slot whose service is not served here (yet): the dispatcher refuses it.
#define EMPTY(n) SLOT(n, nullptr)

VexalServiceSlot wn_service_table[EM_SERVICES] = {
    EMPTY(0x00), SLOT(0x01, wnMovFlat), SLOT(0x02, wnReportFast9), SLOT(0x03, wnFreeXMS),
    SLOT(0x04, wnDoFastShut9), SLOT(0x05, wnRepStoswA), SLOT(0x06, wnLDTLoopA), SLOT(0x07, wnSetDSCR1),
    SLOT(0x08, wnSetDSCR2), SLOT(0x09, wnFastPM1), SLOT(0x0a, wnDumpRegs), SLOT(0x0b, wnSleep),
    SLOT(0x0c, wnSetDSCR3), SLOT(0x0d, wnKillDSCR1), SLOT(0x0e, wnSetBase1), SLOT(0x0f, wnSSHack),
    SLOT(0x10, wnDumpStats), SLOT(0x11, wnNoOp), SLOT(0x12, wnClearStats), SLOT(0x13, wnSetContextTest),
    SLOT(0x14, wnClearDebug), SLOT(0x15, wnSetDebug), EMPTY(0x16), SLOT(0x17, wnDebugIRET),
    SLOT(0x18, wnFlushTrace), SLOT(0x19, wnDoFast386RM), SLOT(0x1a, wnWinInitBroadcast), SLOT(0x1b, wnGetVMPid),
    SLOT(0x1c, wnEnableGlobalIOTrapping), SLOT(0x1d, wnDisableGlobalIOTrapping),
    SLOT(0x1e, wnEnableLocalIOTrapping), SLOT(0x1f, wnDisableLocalIOTrapping),
    SLOT(0x20, wnDumpRegs16), SLOT(0x21, wnDumpRegs32), SLOT(0x22, wnDisplayCharAL), SLOT(0x23, wnDisplayCharDL),
    SLOT(0x24, wnDisplayStrESSI), SLOT(0x25, wnDisplayStrDSESI), SLOT(0x26, wnDisplayStrDSSI), SLOT(0x27, wnDefineSegment),
    SLOT(0x28, wnPageDiscardPages), SLOT(0x29, wnSub0357C), SLOT(0x2a, wnINTdbg), SLOT(0x2b, wnFlushV86Maps),
    SLOT(0x2c, wnFlushTLB), SLOT(0x2d, wnSub04E23), SLOT(0x2e, wnSetWinHighVMBase), SLOT(0x2f, wnNoOp),
    SLOT(0x30, wnTestFault), SLOT(0x31, wnFreeGDTSel), EMPTY(0x32), SLOT(0x33, wnEnterWinEnh),
    SLOT(0x34, wnLeaveWinEnh), SLOT(0x35, wnAllocGdtRing2), SLOT(0x36, wnAllocGdt95), SLOT(0x37, wnDevDetPopw),
    EMPTY(0x38), EMPTY(0x39), EMPTY(0x3a), EMPTY(0x3b), EMPTY(0x3c), EMPTY(0x3d), EMPTY(0x3e), EMPTY(0x3f),
    EMPTY(0x40), EMPTY(0x41), EMPTY(0x42), EMPTY(0x43), EMPTY(0x44), EMPTY(0x45), EMPTY(0x46), EMPTY(0x47),
    EMPTY(0x48), EMPTY(0x49), EMPTY(0x4a), EMPTY(0x4b), EMPTY(0x4c), EMPTY(0x4d), EMPTY(0x4e), EMPTY(0x4f),
    EMPTY(0x50), EMPTY(0x51), EMPTY(0x52), EMPTY(0x53), EMPTY(0x54), EMPTY(0x55), EMPTY(0x56), EMPTY(0x57),
    EMPTY(0x58), EMPTY(0x59), EMPTY(0x5a), SLOT(0x5b, wnGetVxlWinDebugMask),
    EMPTY(0x5c), EMPTY(0x5d), SLOT(0x5e, wnNormalExitVM), EMPTY(0x5f),
};

#undef EMPTY
#undef SLOT

EmRoutine emServiceHandler(uint32_t number) {
  if (number >= EM_SERVICES) return nullptr;
#if EM_TRACE
  return wn_service_table[number].handler;
#else
  return wn_service_table[number];
#endif
}

int emVexalFunc(DecodedInstruction* insn) {
  emFixedFrame().kernel.eip = insn->eip;
  const uint32_t number = insn->operands[0].value;
  const EmRoutine handler = emServiceHandler(number);
  if (!handler) return -1;
#if EM_TRACE
  ++wn_service_table[number].count;
#endif
  return handler(insn);
}
