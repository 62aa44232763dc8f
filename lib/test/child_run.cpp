/*
 * Forks, runs the body in the child with standard error sent to a temporary file, and gives the
 * parent the exit status and the captured text.
 */
#include "child_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

ChildResult run_child(const std::vector<const char *> &cleared, const ChildEnv &env,
                      const std::function<void()> &body) {
  char tmpl[] = "/tmp/vexal-child.XXXXXX";
  int fd = mkstemp(tmpl);
  EXPECT_GE(fd, 0);
  // Text still buffered at the fork would otherwise be written by both processes.
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 2);
    for (const char *name : cleared) unsetenv(name);
    for (auto [name, value] : env) setenv(name, value, 1);
    // Failures recorded so far belong to the parent's earlier cases.
    const testing::TestResult *result =
        testing::UnitTest::GetInstance()->current_test_info()->result();
    int before = result->total_part_count();
    body();
    fflush(stdout);
    fflush(stderr);
    // _exit skips the exit handlers and the rest of the test run that the child inherited.
    _exit(result->total_part_count() > before ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(fd);
  // Reopening by name starts at offset 0, while fd shares the offset that the child's writes
  // moved.
  std::ifstream in(tmpl);
  std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  unlink(tmpl);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}
