// The Windows 95/98 memory-manager and VM hooks (services 56-82, 89, 90, 92,
// 93, 95): service traps the VxD patcher puts into VMM routines. Each drops
// the cached mappings of the pages its routine changed, or passes a memory
// context or VM switch to the kernel module. Handlers of the service table:
// they return 0.
#pragma once

#include <stdint.h>

#include "decoder/decoded_instruction.h"

// Memory contexts, virtual machines and the display (switch_hooks.cpp).
int wnW95Cswitch(DecodedInstruction*);           // 56
int wnW95VMSwitch(DecodedInstruction*);          // 72
int wnW95ContextDestroy(DecodedInstruction*);    // 89
int wnW95SetDspVirtBase(DecodedInstruction*);    // 90

// Page-table hooks (page_hooks.cpp).
int wnW95mmFlushTLB(DecodedInstruction*);        // 57
int wnW95UnMapPgrAlias(DecodedInstruction*);     // 58
int wnW95LinPageUnlock(DecodedInstruction*);     // 59
int wnW95MMMapPhys(DecodedInstruction*);         // 60
int wnW95MMAlias(DecodedInstruction*);           // 61
int wnW95PageDecommit(DecodedInstruction*);      // 62
int wnW95UnmapTmpAlias(DecodedInstruction*);     // 66
int wnW95DonateToCache(DecodedInstruction*);     // 67
int wnW95PageDiscardPages(DecodedInstruction*);  // 73
int wnW95PageFlush(DecodedInstruction*);         // 74
int wnW95PageCommitPhys(DecodedInstruction*);    // 75
int wnW95ModPageBits(DecodedInstruction*);       // 76
int wnW95ModPerms(DecodedInstruction*);          // 77
int wnW95PageCommit(DecodedInstruction*);        // 78
int wnOSR2PageDecommit(DecodedInstruction*);     // 80
int wnW98ModPerms(DecodedInstruction*);          // 81
int wnW98LinPageUnlock(DecodedInstruction*);     // 82
int wnW95DestroyVM(DecodedInstruction*);         // 95

// The remembered page-free range and instance-swap pair (paired_hooks.cpp).
int wnW95PgFreeArgs(DecodedInstruction*);        // 68
int wnW95PgFreeFlush(DecodedInstruction*);       // 69
int wnW95InstSwapArgs(DecodedInstruction*);      // 70
int wnW95InstSwapFlush(DecodedInstruction*);     // 71
extern uint32_t W95PgFreePage, W95PgFreeCount;   // the page-free range: page number and count
extern uint32_t W95InstSwap1, W95InstSwap2;      // the swap pair (units of 1024 bytes, 0 none)

// The ageing pass (mm_age.cpp).
int wnW95mmAge(DecodedInstruction*);             // 63

// The rest (vm_hooks.cpp).
int wnW95Sel3BInit(DecodedInstruction*);         // 64
int wnW95Wdeb386Present(DecodedInstruction*);    // 65
int wnW95SleepSystem(DecodedInstruction*);       // 79
int wnW95VddHoldSwitchOut(DecodedInstruction*);  // 92
int wnW95VddReleaseSwitchOut(DecodedInstruction*);  // 93
