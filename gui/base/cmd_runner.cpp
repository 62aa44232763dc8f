/*
 * Starts child programs and collects their exit statuses, either by waiting at once (execCmd,
 * execCmdV, blocking execCmdP) or through the main loop. In the second case SIGCHLD puts a byte in
 * childPipe, the loop calls reapChildren, and that runs the completion stored in the watched list.
 * Both ways set lastExitStatus. busyToken is a pipe holding at most one byte, which limits
 * execCmdP to one background command at a time.
 */
#include "cmd_runner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <vector>

#include "spawn.h"
#include "vxllog.h"

int lastExitStatus = 0;
void (*runnerErrnoBox)(const char *) = nullptr;

namespace {

int childPipe[2] = {-1, -1};
int busyToken[2] = {-1, -1};

struct WatchedChild {
  pid_t pid;
  ChildCompletion done;
  void *data;
};
std::vector<WatchedChild> watched;

// A background command's callback, called through its child's completion.
struct Background {
  CmdCallback done;
  void *data;
};

// The handler may interrupt code that has just failed a call and not yet read errno, so errno is
// put back. It uses only write, which is allowed in a signal handler.
void onChildSignal(int) {
  int saved = errno;
  char byte = 0;
  if (write(childPipe[1], &byte, 1) < 0) {
    // The pipe is full: a byte is already waiting for the main loop.
  }
  errno = saved;
}

bool makePipe(int fds[2]) {
  // Non-blocking ends matter three times: the handler must not hang on a full pipe, the drain loop
  // must end when the pipe is empty, and an absent token must read as busy.
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) return true;
  fds[0] = fds[1] = -1;
  return false;
}

// Taking the token: a byte read means taken; would-block means busy.
bool takeToken() {
  char byte;
  return busyToken[0] >= 0 && read(busyToken[0], &byte, 1) == 1;
}

void giveToken() {
  char byte = 1;
  if (busyToken[1] >= 0 && write(busyToken[1], &byte, 1) != 1)
    debug_printf("Error in %s at %d:busy token write failed, errno = %d\n", __FILE_NAME__, __LINE__, errno);
}

void backgroundEnded(void *data, int) {
  Background *run = static_cast<Background *>(data);
  // The record is freed and the token given back before the callback runs, so the callback can
  // itself start the next background command.
  Background copy = *run;
  delete run;
  giveToken();
  if (copy.done) copy.done(copy.data);
}

// Runs and waits; the wait status, or -1 when fork failed (after the box).
int runAndWait(const char *program, char *const argv[], SpawnOutput output, const char *fork_text) {
  initCmdRunner();
  pid_t pid = spawnProgram(program, argv, output);
  if (pid < 0) {
    if (runnerErrnoBox) runnerErrnoBox(fork_text);
    lastExitStatus = 0;
    return -1;
  }
  int status = waitForChild(pid);
  lastExitStatus = exitNumber(status);
  return status;
}

}  // namespace

void initCmdRunner() {
  // The pipe doubles as the "already set up" mark. It must exist before the handler is installed,
  // because the handler writes to it.
  if (childPipe[0] >= 0) return;
  if (!makePipe(childPipe)) return;
  struct sigaction sa = {};
  sa.sa_handler = onChildSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigaction(SIGCHLD, &sa, nullptr);
  if (makePipe(busyToken)) giveToken();
}

int childEventFd() { return childPipe[0]; }

void reapChildren() {
  char drain[64];
  // Draining comes before the waitpid pass: a child that ends during the pass leaves a new byte,
  // so the main loop is woken again.
  while (childPipe[0] >= 0 && read(childPipe[0], drain, sizeof drain) > 0) {
  }
  // A completion may watch new children: look again until a pass reaps none.
  for (bool reaped = true; reaped;) {
    reaped = false;
    for (size_t i = 0; i < watched.size(); ++i) {
      int status = 0;
      if (waitpid(watched[i].pid, &status, WNOHANG) != watched[i].pid) continue;
      // The entry is copied and erased first, because the completion may call watchChild, which
      // can move the vector's elements. For the same reason the scan restarts from index 0.
      WatchedChild child = watched[i];
      watched.erase(watched.begin() + static_cast<long>(i));
      lastExitStatus = exitNumber(status);
      if (child.done) child.done(child.data, status);
      reaped = true;
      break;
    }
  }
}

void watchChild(pid_t pid, ChildCompletion done, void *data) {
  initCmdRunner();
  watched.push_back({pid, done, data});
  // It may have ended before it was watched: let the main loop look.
  char byte = 0;
  if (childPipe[1] >= 0 && write(childPipe[1], &byte, 1) < 0) {
  }
}

int execCmd(const char *program, const char *argv0, ...) {
  std::vector<char *> argv{const_cast<char *>(argv0)};
  va_list ap;
  va_start(ap, argv0);
  while (const char *arg = va_arg(ap, const char *)) argv.push_back(const_cast<char *>(arg));
  va_end(ap);
  argv.push_back(nullptr);
  int status = runAndWait(program, argv.data(), SpawnOutput::inherit, "Fork failed");
  if (status == -1) return -1;
  debug_printf("execCmd: %s returned %d\n", program, lastExitStatus);
  return exitedCleanly(status) ? 0 : -1;
}

int execCmdV(const char *program, char *const argv[]) {
  int status = runAndWait(program, argv, SpawnOutput::inherit, "Fork failed.");
  if (status == -1) return -1;
  debug_printf("execCmdV: %s returned %d\n", program, lastExitStatus);
  return exitedCleanly(status) ? 0 : -1;
}

int execCmdP(const char *program, char *const argv[], int block, CmdCallback done, void *client_data) {
  if (logFile && dbgEnable) {
    debug_printf("execCmdP: params:\n");
    debug_printf("   execThis:%s\n", program);
    for (int i = 0; argv[i]; ++i) debug_printf("   argV[%d]:%s\n", i, argv[i]);
    debug_printf("   block:%d\n", block);
  }
  if (block) {
    int status = runAndWait(program, argv, SpawnOutput::discard, "Fork failed");
    if (status == -1) return -1;
    int mine = exitedCleanly(status) ? 0 : -1;
    debug_printf("exit_retval=%d my_retval=%d\n", lastExitStatus, mine);
    return mine;
  }
  initCmdRunner();
  // The token is taken before the fork. From then on it must come back by one of two ways: here
  // when the fork fails, or in backgroundEnded, which also frees the Background record.
  if (!takeToken()) {
    debug_printf("fail because busy\n");
    return -1;
  }
  pid_t pid = spawnProgram(program, argv, SpawnOutput::discard);
  if (pid < 0) {
    if (runnerErrnoBox) runnerErrnoBox("Fork failed");
    giveToken();
    return -1;
  }
  watchChild(pid, backgroundEnded, new Background{done, client_data});
  return pid;
}
