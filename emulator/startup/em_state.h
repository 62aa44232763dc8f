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
constexpr uint32_t EM_CR0_PE = 0x1, EM_CR0_ET = 0x10, EM_CR0_PG = 0x80000000;
constexpr uint32_t EM_FLAG_VM = 0x20000;
extern uint32_t vflags;  // virtual EFLAGS
extern uint32_t emCR0;   // virtual CR0
extern uint32_t emCPL;   // the guest's privilege level
extern uint32_t emCR2, emCR3;
// The size of guest physical memory (from 0): page-table entries and frames
// beyond it read as not present, and with paging off an access beyond it
// reads all ones and drops the write, as a PC bus does. Start-up takes the
// whole window of the memory image below the LDT slots (128 MB); the session
// that knows its DOS memory size may lower it.
extern uint32_t emGuestMemorySize;
constexpr uint32_t EM_PHYSICAL_WINDOW = 0x08000000;
extern uint32_t emDR[8];       // debug registers (plain storage)
extern uint32_t emTestReg[8];  // test registers (plain storage)
// Control register n (0-7): CR0, CR2 and CR3 above, the others plain storage.
uint32_t* emControlRegister(uint32_t n);
extern table_image emGDTR, emIDTR;

// The guest's mode: a virtual-8086 task (VM in the virtual flags), protected
// mode outside one, or real mode.
inline bool emInV86Task() { return (vflags & EM_FLAG_VM) != 0; }
inline bool emInProtectedMode() { return (emCR0 & EM_CR0_PE) && !emInV86Task(); }
inline bool emInRealMode() { return !(emCR0 & EM_CR0_PE) && !emInV86Task(); }
extern tr_image emTR;
extern uint16_t emTRSelector;  // the selector TR was loaded with
