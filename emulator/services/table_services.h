// The small services the service table defines itself: register dumps,
// sleep, the stack-segment check, the debug-step flag, the trace flush, the
// process id, the debug mask, the normal end of the guest, and the services
// that do nothing.
#pragma once

#include "decoder/decoded_instruction.h"

int wnDumpRegs(DecodedInstruction* insn);            // 10, both builds
int wnSleep(DecodedInstruction* insn);               // 11
int wnSSHack(DecodedInstruction* insn);              // 15
int wnNoOp(DecodedInstruction* insn);                // 17 and 47
int wnSetContextTest(DecodedInstruction* insn);      // 19
int wnClearDebug(DecodedInstruction* insn);          // 20
int wnSetDebug(DecodedInstruction* insn);            // 21
int wnDebugIRET(DecodedInstruction* insn);           // 23
int wnFlushTrace(DecodedInstruction* insn);          // 24
int wnGetVMPid(DecodedInstruction* insn);            // 27
int wnDumpRegs16(DecodedInstruction* insn);          // 32, trace build
int wnDumpRegs32(DecodedInstruction* insn);          // 33, trace build
int wnTestFault(DecodedInstruction* insn);           // 48
int wnGetVxlWinDebugMask(DecodedInstruction* insn);  // 91
int wnNormalExitVM(DecodedInstruction* insn);        // 94, does not return
