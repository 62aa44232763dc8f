// MAKEVMSVR: the session's server.
#pragma once

#include <hk/types.h>

#include "core/session.h"

// Binds the calling superuser to the session as its server; coproc non-zero asks for a coprocessor.
int _V_makevmsvr(vm86* vm86p, u32 coproc);
