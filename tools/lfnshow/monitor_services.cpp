// The session monitor's services that the linked name code refers to. There is
// no session here: the drive depth is 0, so that every component of a path is
// mapped, and every other service answers failure.
#include "request/monitor_services.h"

int get_cur_drive_depth() { return 0; }
const char *get_cur_drive_root() { return "/"; }
const char *cwd_get() { return "/"; }
