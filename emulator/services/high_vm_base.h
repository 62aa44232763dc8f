// The base of Windows' high VM area, which the kernel module also keeps
// (SET_WIN_HIGHVMBASE). Service 46 sets it; it is cleared when the guest
// turns paging off.
#pragma once

#include <stdint.h>

// WinHighVMBase = 0, and the kernel told so.
void ClearWinHighVMBase();
// Drops the mappings of the high VM area: from WinHighVMBase up to the
// memory image, only while a base is set.
void wnFlushHighVMArea();
