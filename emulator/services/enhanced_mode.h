// The services that patched Windows 3.x and Windows' own mode-switch and
// memory code call for enhanced mode: mode switches and the restart point,
// descriptor writes, extended-memory release, port trapping, page-mapping
// flushes, the high VM base, the kernel's enhanced-mode flag, debug text and
// the flat copy. Each takes the decoded service call and answers 0 (-1 for
// a refusal the service reports); results go into the guest's registers.
#pragma once

#include "decoder/decoded_instruction.h"

// Mode switches (mode_switches.cpp).
int wnReportFast9(DecodedInstruction* insn);       // 2
int wnFreeXMS(DecodedInstruction* insn);           // 3
int wnDoFastShut9(DecodedInstruction* insn);       // 4
int wnFastPM1(DecodedInstruction* insn);           // 9
int wnDoFast386RM(DecodedInstruction* insn);       // 25
int wnWinInitBroadcast(DecodedInstruction* insn);  // 26
int wnEnterWinEnh(DecodedInstruction* insn);       // 51
int wnLeaveWinEnh(DecodedInstruction* insn);       // 52

// Descriptors (descriptor_services.cpp).
int wnRepStoswA(DecodedInstruction* insn);      // 5
int wnLDTLoopA(DecodedInstruction* insn);       // 6
int wnSetDSCR1(DecodedInstruction* insn);       // 7
int wnSetDSCR2(DecodedInstruction* insn);       // 8
int wnSetDSCR3(DecodedInstruction* insn);       // 12
int wnKillDSCR1(DecodedInstruction* insn);      // 13
int wnSetBase1(DecodedInstruction* insn);       // 14
int wnFreeGDTSel(DecodedInstruction* insn);     // 49
int wnAllocGdtRing2(DecodedInstruction* insn);  // 53
int wnAllocGdt95(DecodedInstruction* insn);     // 54
int wnDevDetPopw(DecodedInstruction* insn);     // 55

// Port trapping (io_trapping_services.cpp).
int wnEnableGlobalIOTrapping(DecodedInstruction* insn);   // 28
int wnDisableGlobalIOTrapping(DecodedInstruction* insn);  // 29
int wnEnableLocalIOTrapping(DecodedInstruction* insn);    // 30
int wnDisableLocalIOTrapping(DecodedInstruction* insn);   // 31

// Debug text of the trace build (debug_text.cpp); the release build's do nothing.
int wnDisplayCharAL(DecodedInstruction* insn);    // 34
int wnDisplayCharDL(DecodedInstruction* insn);    // 35
int wnDisplayStrESSI(DecodedInstruction* insn);   // 36
int wnDisplayStrDSESI(DecodedInstruction* insn);  // 37
int wnDisplayStrDSSI(DecodedInstruction* insn);   // 38

// Page-mapping flushes (page_flushes.cpp) and the high VM base (high_vm_base.cpp).
int wnPageDiscardPages(DecodedInstruction* insn);  // 40
int wnSub0357C(DecodedInstruction* insn);          // 41
int wnFlushV86Maps(DecodedInstruction* insn);      // 43
int wnFlushTLB(DecodedInstruction* insn);          // 44
int wnSub04E23(DecodedInstruction* insn);          // 45
int wnSetWinHighVMBase(DecodedInstruction* insn);  // 46

// The flat copy (flat_copy.cpp).
int wnMovFlat(DecodedInstruction* insn);  // 1
