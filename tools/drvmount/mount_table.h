// The system's mount table as this process sees it.
#pragma once

#include <sys/types.h>

// True when the directory open as dirfd is the root of a mount of the block
// device numbered device (the mount table's device numbers and mount point).
bool device_mounted_at(int dirfd, dev_t device);
