// Module-wide tunables and load state.
#pragma once

#include <hk/types.h>

extern "C" {
// Tunables: insmod may set them; nothing in the module writes them.
extern int _V_max_num_sessions;
extern int _V_vexaldebug;
extern int _V_use_fp_hw;
extern int _V_floppy_drive_swap;
extern int _V_ldt_aflag;
extern int _V_sleepshutdown_log;
}
extern int (*_V_debug_printf)(const char* format, ...);

// 1 once the global locks exist.
extern int _V_init_done;
extern int vexal_major;
