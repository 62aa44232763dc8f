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
table_image emGDTR, emIDTR;
tr_image emTR;
