#include "gen_file.h"

#include <fcntl.h>
#include <unistd.h>

#include "core/mon_state.h"

FILE *create_private_file(const char *path) {
  unlink(path);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (fchown(fd, mon.real_uid, mon.real_gid) != 0) {
    // Created as the real user already when not privileged.
  }
  FILE *f = fdopen(fd, "w");
  if (!f) close(fd);
  return f;
}
