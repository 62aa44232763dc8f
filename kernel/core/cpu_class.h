// Class of the host processor: 3 for a 386, 4 for a 486, else the CPUID family.
#pragma once

#include <hk/types.h>

extern s32 _V_hosting_cpu;
void _V_cpuid();
