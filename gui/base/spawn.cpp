/*
 * Starts programs with fork and exec and turns their wait statuses into plain numbers.
 * spawnProgramKeeping works out the paths to try before the fork; the child then sets up its
 * descriptors and tries those paths in turn, while the parent gets the process id to pass to
 * waitForChild.
 */
#include "spawn.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

extern char **environ;

namespace {

// The files that an exec of `program` would try, in PATH order.
std::vector<std::string> candidates(const char *program) {
  if (strchr(program, '/')) return {program};
  const char *path = getenv("PATH");
  std::string list = path && *path ? path : "/bin:/usr/bin";
  std::vector<std::string> found;
  size_t start = 0;
  for (;;) {
    size_t end = list.find(':', start);
    std::string dir = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty PATH element means the current directory: "/bin::/opt" gives "/bin/x", "./x" and
    // "/opt/x".
    found.push_back((dir.empty() ? std::string(".") : dir) + "/" + program);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return found;
}

// Child side: only async-signal-safe calls from here on.
[[noreturn]] void runChild(const std::vector<char *> &files, char *const argv[], SpawnOutput output, int kept_fd) {
  if (output == SpawnOutput::discard) {
    int null = open("/dev/null", O_WRONLY);
    if (null < 0) _exit(SPAWN_EXEC_FAILED);
    dup2(null, 1);
    dup2(null, 2);
    // With 1 or 2 closed beforehand, open may have returned that very number, which must stay
    // open.
    if (null > 2) close(null);
  }
  int first_closed = 3;
  if (kept_fd >= 0) {
    // dup2 leaves close-on-exec off on the new number, but onto the same number it does nothing,
    // so there fcntl clears the flag.
    if (kept_fd != SPAWN_KEPT_FD ? dup2(kept_fd, SPAWN_KEPT_FD) < 0 : fcntl(kept_fd, F_SETFD, 0) != 0)
      _exit(SPAWN_EXEC_FAILED);
    first_closed = SPAWN_KEPT_FD + 1;
  }
  if (syscall(SYS_close_range, static_cast<unsigned>(first_closed), UINT_MAX, 0U) != 0) {
    long max = sysconf(_SC_OPEN_MAX);
    for (long fd = first_closed; fd < max; ++fd) close(static_cast<int>(fd));
  }
  for (char *file : files) {
    if (!file) break;
    // Returns only on failure, and then the next candidate is tried.
    execve(file, argv, environ);
  }
  _exit(SPAWN_EXEC_FAILED);
}

}  // namespace

std::vector<char *> spawnVector(const std::vector<std::string> &args) {
  std::vector<char *> v;
  for (const std::string &a : args) v.push_back(const_cast<char *>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

pid_t spawnProgram(const char *program, char *const argv[], SpawnOutput output) {
  return spawnProgramKeeping(program, argv, output, -1);
}

pid_t spawnProgramKeeping(const char *program, char *const argv[], SpawnOutput output, int kept_fd) {
  std::vector<std::string> names = candidates(program);
  // Built before the fork because allocating memory is not async-signal-safe; files points into
  // names.
  std::vector<char *> files = spawnVector(names);
  pid_t pid = fork();
  if (pid == 0) runChild(files, argv, output, kept_fd);
  return pid;
}

int waitForChild(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r == pid ? status : -1;
}

bool exitedCleanly(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

int exitNumber(int status) {
  if (status == -1) return -1;
  // SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
