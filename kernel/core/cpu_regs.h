// Processor-register routines and the guarded copy, over the host's view of
// the processor.
#pragma once

#include <hk/types.h>

extern u32 _V_os_cr0_val, _V_os_cr4_val;

u32 _V_get_cr0();
u32 _V_get_cr4();
void _V_set_cr0_bits(u32 bits);
void _V_clr_cr0_bits(u32 bits);
void _V_set_cr4_bits(u32 bits);
void _V_clr_cr4_bits(u32 bits);
u16 _V_curr_cs();
// The host's CR0 and CR4 as they were at module start.
void _V_save_os_cregs();

// Copies count elements of unit bytes (2 or 4; anything else bytes) from user
// memory (VCOPY_IN) or to it (VCOPY_OUT), one element at a time; answers how
// many were copied (count when nothing faulted).
enum : int { VCOPY_IN = 0, VCOPY_OUT = 1 };
u32 _V_vcopy(u32 source, u32 destination, u32 unit, u32 count, int direction);
