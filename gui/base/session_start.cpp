/*
 * Builds dos's arguments and replaces this process by exec. Both replace functions first mark the
 * extra descriptors close-on-exec and do not close them, so when the exec fails the caller goes on
 * with them open and gets errno back.
 */
#include "session_start.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "spawn.h"

namespace {

constexpr char kMonitor[] = "dos";

void closeOnExec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags >= 0 && !(flags & FD_CLOEXEC)) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// Marks every descriptor from 3 up close-on-exec: nothing else changes when
// the exec fails.
void keepOnlyStandardDescriptors() {
  if (DIR *d = opendir("/proc/self/fd")) {
    int own = dirfd(d);
    while (struct dirent *e = readdir(d)) {
      int fd = atoi(e->d_name);
      // The digit test skips "." and ".."; own belongs to the stream being read and goes away with
      // closedir.
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9' && fd > 2 && fd != own) closeOnExec(fd);
    }
    closedir(d);
    return;
  }
  long max = sysconf(_SC_OPEN_MAX);
  for (long fd = 3; fd < max; ++fd) closeOnExec(static_cast<int>(fd));
}

}  // namespace

std::string tempConfigName(pid_t pid) { return ".tmp" + std::to_string(pid); }

std::vector<std::string> dosArguments(bool dos_session, const std::string &temp_name) {
  return {dos_session ? "dos" : "win", "+k" + temp_name, "+x"};
}

int replaceByDos(const std::vector<std::string> &args) {
  keepOnlyStandardDescriptors();
  std::vector<char *> argv = spawnVector(args);
  execvp(kMonitor, argv.data());
  // Reached only when execvp failed, since a successful exec does not return.
  return errno;
}

int replaceByProgram(const char *path, const std::vector<std::string> &args) {
  keepOnlyStandardDescriptors();
  std::vector<char *> argv = spawnVector(args);
  execv(path, argv.data());
  return errno;
}
