/*
 * Holds what is known of the running Windows in plain globals and answers version questions from
 * them; nothing here checks that version and sub-version agree.
 */
#include "windows_version.h"

uint16_t WinVersionNum;
uint32_t emPatchState;
uint32_t W9xDetectedVer;
uint32_t W95pcdAgerAddr;
uint32_t W95VddSSMCallOff;
uint32_t emCurrentLanguage;

void ClearWindowsVersion() {
  WinVersionNum = WIN_VERSION_NONE;
  emPatchState = EM_PATCH_NONE;
}

bool IsWin9x() { return WinVersionNum == WIN_VERSION_95 || WinVersionNum == WIN_VERSION_98; }
bool IsOSR2OrLater() { return (W9xDetectedVer & W9X_SUB_OSR2) || WinVersionNum == WIN_VERSION_98; }
bool IsWin98() { return WinVersionNum == WIN_VERSION_98; }
