// Directories opened component by component, never through a symbolic link, so
// that what was checked is what is used afterwards.
#pragma once

#include <sys/stat.h>

// Opens every component of path (absolute, or relative to dirfd; AT_FDCWD for
// the working directory) without following links: the last component with
// O_PATH alone, the others as directories. The descriptor (close-on-exec) and
// its status, or -1 with errno set.
int open_no_links(int dirfd, const char *path, struct stat *st);
