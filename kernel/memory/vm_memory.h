// What the virtual machine process sees of guest memory while guest paging is off.
#pragma once

#include "core/session.h"

// The flat view: guest address A is process address A, from the memory image,
// for the size of DOS memory. 0, or the mapping's error.
int _V_vpg_init_vmem_contexts(vm86* vm86p);
