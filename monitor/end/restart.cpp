// The restart asked for by the DOS side: the whole exit path, then the
// monitor's own program (never a name looked up in PATH) with the saved
// arguments, inheriting nothing but descriptors 0 to 2.
#include "restart.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "core/mon_state.h"
#include "launch/session_exit.h"
#include "printmsg.h"
#include "signals.h"
#include "vxlenv.h"
#include "vxllog.h"

namespace {

constexpr char SELF_EXE[] = "/proc/self/exe";
constexpr int RESTART_FAILED = 2;
constexpr int FALLBACK_OPEN_MAX = 1024;

bool restart_disabled() {
  const char *v = getVexalEnv("VEXAL_DISABLE_RESTART");
  return v != nullptr && strcmp(v, "on") == 0;
}

// Signals as a fresh start finds them: default actions, SIGINT and SIGQUIT
// as the first monitor found them, nothing blocked.
void fresh_signals() {
  for (int sig = 1; sig < NSIG; sig++)
    if (sig != SIGKILL && sig != SIGSTOP) signal(sig, SIG_DFL);
  signal(SIGINT, exit_state.start_int);
  signal(SIGQUIT, exit_state.start_quit);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

}  // namespace

void close_on_exec_from(int first) {
  if (syscall(SYS_close_range, static_cast<unsigned>(first), ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  struct rlimit rl;
  int max = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? int(rl.rlim_cur) : FALLBACK_OPEN_MAX;
  for (int fd = first; fd < max; fd++) {
    int flags = fcntl(fd, F_GETFD);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
}

void restart_session() {
  if (exit_state.argv == nullptr || restart_disabled()) {
    mon_log(MON_LOG_GENERAL, "SWT_TRYBOOT: Restart Disabled\n");
    if (logFile != nullptr) fflush(logFile);
    end_dos_session(EXIT_NUM_NORMAL);
    return;
  }
  mon_log(MON_LOG_GENERAL, "SWT_TRYBOOT - trying restart\n");
  for (int i = 0; i < exit_state.argc; i++) mon_log(MON_LOG_GENERAL, "argv[%d] %s\n", i, exit_state.argv[i]);
  if (logFile != nullptr) fflush(logFile);
  int saved[3];
  for (int fd = 0; fd < 3; fd++) saved[fd] = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  about_to_exit("TryBoot");
  sovan_done();
  xprn_exit();
  for (int fd = 0; fd < 3; fd++) {
    if (saved[fd] < 0) continue;
    close(fd);
    fcntl(saved[fd], F_DUPFD, fd);
    close(saved[fd]);
  }
  close_on_exec_from(3);
  fresh_signals();
  execv(SELF_EXE, exit_state.argv);
  mon_log(MON_LOG_GENERAL, "restart: exec of %s failed, errno %d\n", SELF_EXE, errno);
  _exit(RESTART_FAILED);
}
