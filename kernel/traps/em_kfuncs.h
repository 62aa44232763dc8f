// Software interrupt 0x22 from the emulator: resume the guest, and the small
// kernel functions (sleep, coprocessor, interrupt hold-off).
#pragma once

#include <em_interface.h>  // pmkf_resume, the frame the emulator resumes from
#include <hk/types.h>

struct nxe_regs;

enum : u32 {
  PMKF_RESUME = 2,
  PMKF_FPU_IRQ = 3,
  PMKF_SLEEP = 4,
  PMKF_FASTPM_ON = 5,
  PMKF_FASTPM_OFF = 6,
  PMKF_SET_TS = 7,
  PMKF_CLR_TS = 8,
  PMKF_GET_FPSW = 9,
};

// int 0x22 at the frame's CS:EIP (CD 22), function in AX.
void _V_vxlpmkfunc(nxe_regs* regbase);
