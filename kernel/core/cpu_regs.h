// Processor-register routines over the host's view of the processor: its
// control registers, and the registers of the CPU the calling virtual
// machine process runs on (CR2, debug registers, TLB, descriptor tables,
// coprocessor).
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

u32 _V_getcr2();
void _V_setcr2(u32 value);
u32 _V_get_dr6();
void _V_set_dr6(u32 value);
u32 _V_get_dr7();
// A CR3 reload; INVLPG of one page (a CR3 reload before the 486).
void _V_flushtlb();
void _V_invlpg(u32 address);
// SGDT and SLDT.
u32 _V_get_gdt_base();
u32 _V_get_gdt_limit();
u32 _V_get_ldt_sel();
// FNSTSW and FNCLEX on the coprocessor of the calling process's CPU.
void _V_fnstsw(u16* status);
void _V_fnclex();
