// STAND-IN for file-server state and calls that the monitor cannot link yet:
// the current drive's UNIX-locking switch (not in the file server), and the
// descriptor limits and version-cache drive switch, whose file-server library
// also brings the request handlers and their calls into later monitor parts.
// Replace by the file server's own definitions when the server loop is linked.
#include "fs_hooks.h"

int drive_unix_locking = 0;
int maxUDesc = 0;
int vfCacheSize = 0;

void svcache_set_drive(int) {}
