// Record-lock log file and trace stream.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rlintern.h"

const char *rlLogFile;
long rlMaxLogSize = 800;

namespace {
constexpr int LOG_LINE_MAX = 511;
}

void _rlLog(const char *format, ...) {
  if (!rlLogFile) return;
  const int saved = errno;
  // The log is shared by every user's sessions: never follow a planted link,
  // create it only as a new file, and never block on something that is not a
  // plain file.
  const int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 3; attempt++) {
    fd = open(rlLogFile, flags);
    if (fd < 0 && errno == ENOENT) fd = open(rlLogFile, flags | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno != EINTR && errno != EEXIST && errno != ENOENT) break;
  }
  if (fd < 0) {
    errno = saved;
    return;
  }
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size < rlMaxLogSize) {
    fchmod(fd, 0666);
    char line[LOG_LINE_MAX + 1];
    int n = snprintf(line, sizeof line, "Pid %ld: ", static_cast<long>(getpid()));
    va_list ap;
    va_start(ap, format);
    vsnprintf(line + n, sizeof line - static_cast<size_t>(n), format, ap);
    va_end(ap);
    ssize_t w = write(fd, line, strnlen(line, LOG_LINE_MAX));
    (void)w;
  }
  close(fd);
  errno = saved;
}

void rlTrace(const char *format, ...) {
  FILE *out = _rlCfgData.trace;
  if (!out) return;
  va_list ap;
  va_start(ap, format);
  vfprintf(out, format, ap);
  va_end(ap);
  fflush(out);
}
