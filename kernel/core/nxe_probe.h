// What the probe of the kernel patch interface found.
#pragma once

#include <hk/nxe.h>
#include <hk/types.h>

extern u32 _V_nxe_version;
extern u32 _V_num_cpus;
extern nxe_wait_fn _V_nxe_svwait_func;
extern nxe_wakeup_fn _V_nxe_svwakeup_func;
extern nxe_pollwake_fn _V_nxe_pollwake_func;
extern u32 _V_linux_task_struct_mask;
extern u32 _V_linux_vm86p_offset;

// Reads the interface's parameters; 0, or EINVAL for a full interface
// without its wait, wakeup and poll-wakeup functions.
int vxlinit();
