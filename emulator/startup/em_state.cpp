/*
 * Holds the storage for the emulator's global state and finds the word behind a control register
 * number.
 */
#include "em_state.h"

em_params emParams;
uint32_t vxl_security;
uint8_t vxl_hosting_cpu;
uint8_t HaveFPU;
uint32_t emKernVflagsAddr;
CpuidLeaf emCpuidTable[EM_CPUID_LEAVES];
int32_t emCpuidCount;
uint32_t vflags;
uint32_t emCR0;
uint32_t emCPL;
uint32_t emCR2, emCR3;
uint32_t emGuestMemorySize = EM_PHYSICAL_WINDOW;
uint32_t emDR[8];
uint32_t emTestReg[8];

namespace {
uint32_t plain_control[8];  // CR1 and CR4-CR7
}

// Only the low three bits of n count, so 9 selects CR1's word. The pointer leads to the live
// register.
uint32_t* emControlRegister(uint32_t n) {
  switch (n & 7) {
    case 0: return &emCR0;
    case 2: return &emCR2;
    case 3: return &emCR3;
    default: return &plain_control[n & 7];
  }
}
table_image emGDTR, emIDTR;
tr_image emTR;
uint16_t emTRSelector;
