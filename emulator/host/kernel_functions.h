// The kernel functions behind int 0x22 from ring 1 (function number in EAX).
// Function 2 (resume) is issued by the resume stub, which does not return.
#pragma once

#include <stdint.h>

#include "host_layer.h"

enum : uint32_t {
  PMKF_RESUME = 2,
  PMKF_FPU_IRQ = 3,    // IRQ 13 on the virtual interrupt controller
  PMKF_SLEEP = 4,      // until an interrupt or event is pending
  PMKF_FASTPM_ON = 5,
  PMKF_FASTPM_OFF = 6,
  PMKF_SET_TS = 7,
  PMKF_CLR_TS = 8,
  PMKF_GET_FPSW = 9,   // the status word saved at the last coprocessor error
};

inline void pmkfFpuIrq() { emKernelFunction(PMKF_FPU_IRQ); }
inline void pmkfSleep() { emKernelFunction(PMKF_SLEEP); }
inline void pmkfFastPm(bool on) { emKernelFunction(on ? PMKF_FASTPM_ON : PMKF_FASTPM_OFF); }
inline void pmkfSetTs() { emKernelFunction(PMKF_SET_TS); }
inline void pmkfClearTs() { emKernelFunction(PMKF_CLR_TS); }
inline uint16_t pmkfGetFpsw() { return uint16_t(emKernelFunction(PMKF_GET_FPSW)); }
