// The names of the 96 services of the service trap F0 5F nn: the trace
// build's service table and its disassembly of a service call name them
// (the release build's table carries no names).
#pragma once

#include <stdint.h>

constexpr uint32_t EM_SERVICES = 0x60;

// The names by service number; empty slots are "NULL_INT_FUNC".
inline constexpr const char* kServiceNames[EM_SERVICES] = {
    "NULL_INT_FUNC", "wnMovFlat", "wnReportFast9", "wnFreeXMS",  // 00
    "wnDoFastShut9", "wnRepStoswA", "wnLDTLoopA", "wnSetDSCR1",  // 04
    "wnSetDSCR2", "wnFastPM1", "wnDumpRegs", "wnSleep",  // 08
    "wnSetDSCR3", "wnKillDSCR1", "wnSetBase1", "wnSSHack",  // 0C
    "wnDumpStats", "wnNoOp", "wnClearStats", "wnSetContextTest",  // 10
    "wnClearDebug", "wnSetDebug", "wnUnixCall", "wnDebugIRET",  // 14
    "wnFlushTrace", "wnDoFast386RM", "wnWinInitBroadcast", "wnGetVMPid",  // 18
    "wnEnableGlobalIOTrapping", "wnDisableGlobalIOTrapping", "wnEnableLocalIOTrapping", "wnDisableLocalIOTrapping",  // 1C
    "wnDumpRegs16", "wnDumpRegs32", "wnDisplayCharAL", "wnDisplayCharDL",  // 20
    "wnDisplayStrESSI", "wnDisplayStrDSESI", "wnDisplayStrDSSI", "wnDefineSegment",  // 24
    "wnPageDiscardPages", "wnSub0357C", "wnINTdbg", "wnFlushV86Maps",  // 28
    "wnFlushTLB", "wnSub04E23", "wnSetWinHighVMBase", "wnNoOp",  // 2C
    "wnTestFault", "wnFreeGDTSel", "wnPageFile", "wnEnterWinEnh",  // 30
    "wnLeaveWinEnh", "wnAllocGdtRing2", "wnAllocGdt95", "wnDevDetPopw",  // 34
    "wnW95Cswitch", "wnW95mmFlushTLB", "wnW95UnMapPgrAlias", "wnW95LinPageUnlock",  // 38
    "wnW95MMMapPhys", "wnW95MMAlias", "wnW95PageDecommit", "wnW95mmAge",  // 3C
    "wnW95Sel3BInit", "wnW95Wdeb386Present", "wnW95UnmapTmpAlias", "wnW95DonateToCache",  // 40
    "wnW95PgFreeArgs", "wnW95PgFreeFlush", "wnW95InstSwapArgs", "wnW95InstSwapFlush",  // 44
    "wnW95VMSwitch", "wnW95PageDiscardPages", "wnW95PageFlush", "wnW95PageCommitPhys",  // 48
    "wnW95ModPageBits", "wnW95ModPerms", "wnW95PageCommit", "wnW95SleepSystem",  // 4C
    "wnOSR2PageDecommit", "wnW98ModPerms", "wnW98LinPageUnlock", "NULL_INT_FUNC",  // 50
    "NULL_INT_FUNC", "NULL_INT_FUNC", "NULL_INT_FUNC", "NULL_INT_FUNC",  // 54
    "NULL_INT_FUNC", "wnW95ContextDestroy", "wnW95SetDspVirtBase", "wnGetVxlWinDebugMask",  // 58
    "wnW95VddHoldSwitchOut", "wnW95VddReleaseSwitchOut", "wnNormalExitVM", "wnW95DestroyVM",  // 5C
};

// The low byte of n up to 0x5F: the slot's name; any other value "Unknown
// Vexal Function".
const char* emVexalFuncName(uint32_t n);
