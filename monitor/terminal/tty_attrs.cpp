/*
 * Remembers the terminal's line attributes once in tty_attrs and writes them back on request; a
 * separate function moves the standard descriptors to another path.
 */
#include "tty_attrs.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "printmsg.h"

TtyAttrs tty_attrs;

namespace {
int get_attrs(int fd, termio *t) {
  int rc;
  do rc = ioctl(fd, TCGETA, t);
  while (rc != 0 && errno == EINTR);
  return rc;
}
}  // namespace

void init_tty_attrs() {
  if (tty_attrs.read) return;
  for (int fd = 0; fd <= 1; ++fd) {
    if (get_attrs(fd, &tty_attrs.saved) == 0) {
      tty_attrs.fd = fd;
      tty_attrs.read = true;
      return;
    }
  }
  printmsg("INIT_FAIL", PM_FATAL, stderr, "%s", "stdin/stdout");
}

void restore_tty_attrs() {
  if (!tty_attrs.read) return;
  int rc;
  do rc = ioctl(tty_attrs.fd, TCSETA, &tty_attrs.saved);
  while (rc != 0 && errno == EINTR);
}

int reopen_stdio(const char *path) {
  // With all three closed first, open returns 0, the lowest free descriptor, and the two dup calls
  // then fill 1 and 2.
  for (int fd = 0; fd <= 2; ++fd) close(fd);
  int fd;
  do fd = open(path, O_RDWR);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return 1;
  dup(fd);
  dup(fd);
  return 0;
}
