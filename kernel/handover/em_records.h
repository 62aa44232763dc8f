// The check of the records the emulator passes with SETUP_EM and LOAD_EM_PARAMS
// (em_setup, em_load_args, em_kernel_info: one definition with the emulator's).
#pragma once

#include <em_interface.h>
#include <hk/types.h>

#include "core/session.h"

// 0 when the record names a usable emulator for the session, else EINVAL.
int _V_check_em_setup(const vm86* vm86p, const em_setup& setup);
