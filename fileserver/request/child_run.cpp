/*
 * Runs a program in a forked child and waits for it, while still passing on the status of other
 * children that end meanwhile. run_command builds on fork_wait, which returns in both processes.
 */
#include "child_run.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "monitor_services.h"
#include "site/uexec.h"
#include "vxlenv.h"

namespace {

constexpr int CHILD_CLOSE_LIMIT = 20;
constexpr int EXEC_FAILED_STATUS = 255;

void set_child_signal(const struct sigaction *action, struct sigaction *previous) {
  sigaction(SIGCHLD, action, previous);
}

// Reaps children until pid has ended; a waited UEXEC child keeps its status
// for UWAIT, any other goes to the monitor.
void reap_until(pid_t pid, int *status) {
  for (;;) {
    int st = 0;
    pid_t got = waitpid(-1, &st, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (got == pid) {
      if (status != nullptr) *status = st;
      return;
    }
    if (!uexec_claim_reaped(got, st)) childExit(got, st);
  }
}

}  // namespace

int fork_wait(int *status) {
  struct sigaction dfl = {}, previous;
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // The default action keeps a SIGCHLD handler from reaping the child before reap_until sees it.
  // The child returns with this default still set.
  set_child_signal(&dfl, &previous);

  pid_t pid = fork();
  if (pid == 0) return 0;
  if (pid > 0) reap_until(pid, status);
  set_child_signal(&previous, nullptr);
  return pid < 0 ? -1 : pid;
}

int run_command(const char *program, char *const argv[]) {
  int status = 0;
  int pid = fork_wait(&status);
  if (pid == 0) {
    release_privs(RELEASE_PRIVS_CHILD);
    child_stdio();
    execvp(program, argv);
    // _exit leaves without running the exit handlers or flushing the buffers copied from the
    // parent.
    _exit(EXEC_FAILED_STATUS);
  }
  return pid < 0 ? -1 : status;
}

void child_stdio() {
  for (int fd = 0; fd < CHILD_CLOSE_LIMIT; fd++) close(fd);
  int fd;
  // With the low descriptors closed, open returns 0, the lowest free one.
  do fd = open("/dev/null", O_RDWR);
  while (fd < 0 && errno == EINTR);
  if (fd == 0) {
    dup2(0, 1);
    dup2(0, 2);
  }
}
