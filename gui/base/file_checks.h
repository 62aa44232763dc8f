// The checks behind the browsers' OK: can the chosen file be opened, is the
// chosen directory one.
#pragma once

enum class PathCheck {
  usable,
  missing,      // cannot be examined
  directory,    // a directory where a file is wanted
  not_openable, // the open with the caller's flags failed (errno kept)
  not_directory,
};

// Examines the path and opens it with the flags, never blocking on a FIFO or
// device and never making a terminal the controlling one; closes it again.
PathCheck checkFileUsable(const char *path, int open_flags, int *open_errno);
PathCheck checkDirectoryUsable(const char *path);
