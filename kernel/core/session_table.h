// The session table, the sessions' reference counts and process bindings.
#pragma once

#include <hk/types.h>

#include "session.h"

struct task_entry {
  vm86* vm86p;  // valid while in_use is TASK_IN_USE
  u8 in_use;
};

enum : u8 {
  TASK_FREE = 0,
  TASK_IN_USE = 1,
  TASK_OPENING = 2,  // reserved by an open that is still allocating
};

extern task_entry* _V_task_table;

int _V_task_init();
void _V_task_unload();
int _V_task_open(u32 slot);
void _V_task_close(u32 slot);

// The session of an in-use slot with a reference taken, or null.
vm86* _V_pid_to_vm86p(u32 slot);
vm86* _vddi_tid_to_vm86p(u32 slot);
void _vddi_release_vm86p(vm86* vm86p);

vm86* _V_alloc_vm86p();
void _V_hold_vm86p(vm86* vm86p);
void _V_release_vm86p(vm86* vm86p);

// Binds the calling process to the session (null: to none). A binding holds a reference.
void _V_bind_session(vm86* vm86p);
// The calling process's session, or null.
vm86* _V_caller_session();
// The calling process is bound to the session (the opener, the server, the
// virtual machine process, or a child of one of them that has not bound
// elsewhere) or is the superuser.
bool _V_session_member(vm86* vm86p);
