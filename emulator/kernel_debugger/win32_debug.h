// INT 41h 0x8D (trace build): Kernel32's debug output turned into INT 41h.
// The 12 bytes at linear 0x9FF710BE are rewritten only when they hold the
// known sequence; both pages are checked before any byte changes.
#pragma once

void wdbEnableWin32Debug();
