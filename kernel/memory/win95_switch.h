// Windows 95 memory-context and virtual-machine switches: the guest page
// contexts that follow them become the active and loaded ones.
#pragma once

#include <hk/types.h>

#include "core/session.h"

// The active contexts of kinds 1 and 3 become those of the memory context
// (made when missing) and the five contexts are loaded. Always 0.
int _V_win95_context_switch(vm86* vm86p, u32 context);
// The same for kind 0 and a virtual machine; the first page of the
// page-table window, which showed the previous machine's table, goes. Always 0.
int _V_win95_VM_switch(vm86* vm86p, u32 vm);
// WIN95_CONTEXT_EXIT: the contexts of the memory context go. Always 0.
int _V_w95_context_exit(vm86* vm86p, u32 context);
// 0 deleted, 2 not found; the active context stays but a private arena leaves the directory.
int _V_vpg_delete_context(vm86* vm86p, int kind, u32 id);
