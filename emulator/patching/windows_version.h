// What the patchers learnt of the running Windows: its version, how far its
// code is patched, the Windows 95/98 sub-version and the values that follow
// from it, and the Windows 3.x kernel's language.
#pragma once

#include <stdint.h>

enum : uint16_t { WIN_VERSION_NONE = 0, WIN_VERSION_31 = 0x30A, WIN_VERSION_WFW311 = 0x30B,
                  WIN_VERSION_95 = 0x400, WIN_VERSION_98 = 0x40A };
extern uint16_t WinVersionNum;

// The patch state: none, the real-mode kernel patched, the VxD loader's
// real-mode initialisation seen.
constexpr uint32_t EM_PATCH_NONE = 0, EM_PATCH_WIN3 = 1, EM_PATCH_WIN95 = 2;
extern uint32_t emPatchState;

// Sub-version bits (0x04 the OSR2 release of Windows 95); 0 when unknown.
constexpr uint32_t W9X_SUB_OSR2 = 0x04;
extern uint32_t W9xDetectedVer;
extern uint32_t W95pcdAgerAddr;    // the memory manager's ageing routine of the sub-version
extern uint32_t W95VddSSMCallOff;  // a call offset in the display VxD, captured byte by byte
extern uint32_t emCurrentLanguage;  // index into the language table

// Version and patch state back to 0; the language stays.
void ClearWindowsVersion();
bool IsWin9x();
bool IsOSR2OrLater();
bool IsWin98();
