// Load and unload of the module.
#include <hk/kernel.h>

#include "bitmaps.h"
#include "commands/device.h"
#include "cpu_class.h"
#include "cpu_regs.h"
#include "devices/cmos.h"
#include "devices/vdsp_node.h"
#include "devices/vkbd_node.h"
#include "devices/vmouse_node.h"
#include "kmem.h"
#include "locks.h"
#include "module.h"
#include "nxe_probe.h"
#include "session_table.h"
#include "timeouts.h"
#include "vm/hooks.h"
#include "vm/vm_gates.h"

extern "C" {
int _V_max_num_sessions = 32;
int _V_vexaldebug = 0;
int _V_use_fp_hw = 1;
int _V_floppy_drive_swap = 0;
int _V_ldt_aflag = 2;
int _V_sleepshutdown_log = 0;
}
int (*_V_debug_printf)(const char* format, ...) = printk;

int _V_init_done;
int vexal_major;

namespace {

const char kDeviceName[] = "Vexal";

// The module-wide set-up; a module without its global locks or hooks serves nothing.
int _V_vexalinit() {
  _V_atomic_init(_V_num_cpus > 1);
  _V_cpuid();
  _V_save_os_cregs();
  if (_V_vexaldebug) _V_debug_printf("\nvexaldebug is on\n");
  if (!_V_alloc_global_mplocks()) {
    printk("Vexal: _V_vexalinit(): Couldn't allocate global locks");
    return ENOMEM;
  }
  if (int r = _V_install_hooks()) {
    if (r == -1) printk("Vexal: _V_vexalinit(): Unable to install context hooks");
    else printk("Vexal: _V_vexalinit(): Unable to install context hooks (%d)", r);
    _V_free_global_mplocks();
    return EBUSY;
  }
  _V_init_done = 1;
  return 0;
}

}  // namespace

extern "C" int init_module(void) {
  vexal_major = register_chrdev(0, kDeviceName, &vexal_fops);
  if (vexal_major < 0) {
    printk("<3>Vexal - cannot register device\n");
    return -EIO;
  }
  if (vxlinit()) {
    printk("<3>Invalid NXE: get a new nxe\n");
    unregister_chrdev(unsigned(vexal_major), kDeviceName);
    return -EINVAL;
  }
  if (int err = _V_vexalinit()) {
    unregister_chrdev(unsigned(vexal_major), kDeviceName);
    _V_kmem_freeall(KMEM_MODULE_LIST);
    return -err;
  }
  _V_vmrsrc_init();
  _V_linux_vm86p_offset = ~_V_linux_task_struct_mask - 7;
  _V_task_init();
  _V_init_fd_vcmos();
  // The display and keyboard nodes (a minor per session slot) and the mouse node, each a device of its own.
  if (_V_vdspinit()) printk("Vexal: the display node is not available\n");
  if (_V_vkbdinit()) printk("Vexal: the keyboard node is not available\n");
  if (_V_vmseinit()) printk("Vexal: the mouse node is not available\n");
  return 0;
}

extern "C" void cleanup_module(void) {
  unregister_chrdev(unsigned(vexal_major), kDeviceName);
  _V_vdsp_unload();
  _V_vkbd_unload();
  _V_vmse_unload();
  _V_remove_hooks();
  // No gate may point into the module once it is gone.
  _V_restoreEntriesIDT();
  _V_untimeout_all();
  _V_init_done = 0;
  _V_free_global_mplocks();
  // No session outlives the module: its nodes are closed, its hooks gone.
  _V_kmem_freeall(KMEM_SESSION_LIST);
  _V_kmem_freeall(KMEM_MODULE_LIST);
  _V_task_table = nullptr;
}
