/*
 * Classifies a path by stat, which follows links, and a file also by a trial open. open_errno is
 * written only when that open fails, so it means something only after not_openable.
 */
#include "file_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

PathCheck checkFileUsable(const char *path, int open_flags, int *open_errno) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return PathCheck::missing;
  if (S_ISDIR(st.st_mode)) return PathCheck::directory;
  int fd = open(path, open_flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (open_errno) *open_errno = errno;
    return PathCheck::not_openable;
  }
  close(fd);
  return PathCheck::usable;
}

PathCheck checkDirectoryUsable(const char *path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) return PathCheck::missing;
  return S_ISDIR(st.st_mode) ? PathCheck::usable : PathCheck::not_directory;
}
