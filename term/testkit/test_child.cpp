/*
 * Looks after a child process and what a test leaves behind, with -1 marking a child already
 * reaped or a descriptor already closed.
 */
#include "test_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

void take_output(int fd, std::string *into) {
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) into->append(buf, size_t(n));
}

int wait_child_exit(pid_t *pid) {
  int status = 0;
  for (int i = 0; i < 5000; ++i) {
    if (waitpid(*pid, &status, WNOHANG) == *pid) {
      *pid = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return -1;
}

void kill_child(pid_t *pid) {
  // The test for a positive number matters: kill with -1 or 0 would signal many processes instead
  // of one child.
  if (*pid > 0) {
    kill(*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
  }
  *pid = -1;
}

void close_all(std::initializer_list<int *> fds) {
  for (int *fd : fds) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
}

bool remove_tree(std::string *dir) {
  // An empty name counts as already removed.
  bool removed = dir->empty() || std::system(("rm -rf '" + *dir + "'").c_str()) == 0;
  dir->clear();
  return removed;
}
