// STAND-IN for file-server state and calls that the file server does not
// provide yet: the current drive's UNIX-locking switch, the descriptor limits
// that start-up sets, and the version cache's drive switch. Replace by the file
// server's own definitions once they exist.
#include "fs_hooks.h"

int drive_unix_locking = 0;
int maxUDesc = 0;
int vfCacheSize = 0;

void svcache_set_drive(int) {}
