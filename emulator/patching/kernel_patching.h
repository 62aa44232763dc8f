// The Windows 3.x kernel's patching: identification from the trapped PUSHF
// PUSHF of its real-mode code, the real-mode lists, the segment loads a
// debugger query patches, and the lists of 16-bit module segments.
#pragma once

#include <stdint.h>

// The trapped real-mode instruction at CS:IP holds the trigger word: the
// language whose kernel offset + 0x32FA is IP and whose real-mode list
// matches becomes current. 0, or -1 for no known kernel. A language other
// than 0 at LDT access level 1 or below ends the emulator (code 1).
int IdentifyWindowsKernel();
// The common real-mode list and the language's own, at the CS base; both
// written: patch state 1, version 0x30A, the trap gates redirected.
void PatchRealMode();
// The first kernel segment-load alternative that matches at the CS base is
// applied: its result, -1 when none matches.
int PatchKernelSegLoads();
// A 16-bit module segment reported to the debugger: name at ES:DI, logical
// segment BX, selector CX.
void PatchModule();
