// The emulator's global state as start-up (wnInit) fills it; later parts
// read it. The guest CPU's registers that the kernel module reads by address
// (virtual flags, GDTR, IDTR, TR) are here too.
#pragma once

#include <stdint.h>

#include <em_interface.h>

extern em_params emParams;  // the copy of the parameter block
extern uint32_t vxl_security;   // the host LDT access level, 0..2
extern uint8_t vxl_hosting_cpu;  // the host processor's class
extern uint8_t HaveFPU;          // a coprocessor is present
extern uint32_t emKernVflagsAddr;  // vmonstate->v_flags: the session's flags word in the kernel

// The CPUID table the CPUID emulation answers from: leaves 0 .. count - 1;
// count -1 when the processor has no CPUID instruction.
struct CpuidLeaf {
  uint32_t eax, ebx, ecx, edx;
};
constexpr int EM_CPUID_LEAVES = 6;
extern CpuidLeaf emCpuidTable[EM_CPUID_LEAVES];
extern int32_t emCpuidCount;

// The guest CPU.
constexpr uint32_t EM_CR0_ET = 0x10;
extern uint32_t vflags;  // virtual EFLAGS
extern uint32_t emCR0;   // virtual CR0
extern uint32_t emCPL;   // the guest's privilege level
extern table_image emGDTR, emIDTR;
extern tr_image emTR;
