// Probe of the kernel patch interface and its parameters.
#include <hk/kernel.h>

#include "nxe_probe.h"

// Asks the kernel patch interface for its parameters and leaves the answers in globals. A probe
// call tells a full interface from a lesser one; the lesser gets version 1, one processor and null
// functions, while the full one must supply all three function pointers.
u32 _V_nxe_version;
u32 _V_num_cpus;
nxe_wait_fn _V_nxe_svwait_func;
nxe_wakeup_fn _V_nxe_svwakeup_func;
nxe_pollwake_fn _V_nxe_pollwake_func;
u32 _V_linux_task_struct_mask;
u32 _V_linux_vm86p_offset;

namespace {

unsigned long parm(int n) {
  unsigned long v = 0;
  return nxe_getparm(n, &v) == 0 ? v : 0;
}

}  // namespace

int vxlinit() {
  unsigned long probe = NXE_PROBE_MAGIC;
  // The call must succeed and also clear the magic word; failing either selects the defaults.
  bool full = nxe_getparm(NXE_PARM_PROBE, &probe) == 0 && probe == 0;
  _V_linux_task_struct_mask = u32(parm(NXE_PARM_TASK_MASK));
  if (!full) {
    _V_nxe_version = 1;
    _V_num_cpus = 1;
    _V_nxe_svwait_func = nullptr;
    _V_nxe_svwakeup_func = nullptr;
    _V_nxe_pollwake_func = nullptr;
    return 0;
  }
  _V_nxe_version = u32(parm(NXE_PARM_VERSION));
  _V_num_cpus = u32(parm(NXE_PARM_NUM_CPUS));
  if (_V_num_cpus == 0) _V_num_cpus = 1;
  _V_nxe_svwait_func = reinterpret_cast<nxe_wait_fn>(parm(NXE_PARM_WAIT_FN));
  _V_nxe_svwakeup_func = reinterpret_cast<nxe_wakeup_fn>(parm(NXE_PARM_WAKEUP_FN));
  _V_nxe_pollwake_func = reinterpret_cast<nxe_pollwake_fn>(parm(NXE_PARM_POLLWAKE_FN));
  if (!_V_nxe_svwait_func || !_V_nxe_svwakeup_func || !_V_nxe_pollwake_func) return EINVAL;
  return 0;
}
