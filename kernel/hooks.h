// The module's hooks into the kernel patch interface, and the exit of a
// virtual machine process.
#pragma once

#include <hk/types.h>

struct vm86;

struct vxl_hook {
  int id;
  void (*fn)(unsigned long arg);
};

// 0, or the first failing result with nothing left installed.
int _V_install_hooks();
void _V_remove_hooks();

// Exit of the calling virtual machine process from its session.
void _V_vm86_exit_process(vm86* vm86p);
// What every exit of a virtual machine does to its session.
void _V_vm86task_cmn_exit(vm86* vm86p);
