// The session's sync word and the suspension of its machine.
#pragma once

#include <hk/types.h>

#include "session.h"

int _V_setsync(vm86* vm86p, u32 bits);
int _V_clearsync(vm86* vm86p, u32 bits);
int _V_readsync(vm86* vm86p, s32* result);
// Waits until all bits are set: EINTR on a signal, ESRCH when the session ends.
int _V_waitsync(vm86* vm86p, u32 bits, s32* result);
// The machine waits on its way back to the guest while suspended.
void _V_vm86_suspend(vm86* vm86p);
void _V_vm86_resume(vm86* vm86p);
// Action 5 suspends, 6 resumes.
int _V_devinfo_done(vm86* vm86p, u32 action);
