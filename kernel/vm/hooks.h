// The module's hooks into the kernel patch interface, the switch hooks and
// the exit of a virtual machine process.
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

// The virtual machine process is switched in, switched out, or leaves for good.
void _V_vxl_swtch_to(vm86* vm86p);
void _V_vxl_swtch_away(vm86* vm86p);
void _V_vxl_swtch_exit(vm86* vm86p);

// Exit of the calling virtual machine process from its session.
void _V_vm86_toe_exit(vm86* vm86p);
// What every exit of a virtual machine does to its session, once.
void _V_vm86task_cmn_exit(vm86* vm86p);
