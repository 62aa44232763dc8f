// Ending the session through the exit hooks, whatever asked for it.
#include "session_exit.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/guest_view.h"
#include "core/mon_state.h"
#include "guest_server.h"
#include "printmsg.h"
#include "vxllog.h"

ExitState exit_state;

// The codes shift through two fields, so the one reported is the one before the latest. After
// calls with 3 and then 0, exit_code is 3 and last_code is 0.
void save_exit_code(int code) {
  exit_state.exit_code = exit_state.last_code;
  exit_state.last_code = code;
}

// The monitor keeps no children of its own that the file server's waits reap.
void childExit(int, int) {}

SigHandler set_sig_handler(int sig, SigHandler handler) {
  struct sigaction act, old;
  memset(&act, 0, sizeof act);
  act.sa_handler = handler;
  sigemptyset(&act.sa_mask);
  // SA_RESTART is left out, so a handler set here makes blocking system calls fail with EINTR;
  // wait_child allows for that.
  act.sa_flags = sig == SIGCHLD ? SA_NOCLDSTOP : 0;
  if (sigaction(sig, &act, &old) != 0) return SIG_ERR;
  return old.sa_handler;
}

pid_t wait_child(const char *name, pid_t pid) {
  mon_log(MON_LOG_GENERAL, "waiting for %s: pid %ld\n", name, static_cast<long>(pid));
  pid_t r;
  // While SIGCHLD is ignored, as in stop_children, the kernel keeps no status for a child that
  // ends: the call still blocks until then, but answers -1 with ECHILD.
  do r = waitpid(pid, nullptr, 0);
  while (r < 0 && errno == EINTR);
  mon_log(MON_LOG_GENERAL, "waitpid returned %ld, errno %d\n", static_cast<long>(r), r < 0 ? errno : 0);
  return r;
}

void ignore_signals() {
  for (int sig = 1; sig <= 31; sig++)
    if (sig != SIGQUIT && sig != SIGBUS && sig != SIGKILL && sig != SIGSEGV) signal(sig, SIG_IGN);
}

void stop_children() {
  struct Child {
    const char *name;
    pid_t pid;
  };
  Child sc{"sc_proc", mon.display_pid}, kb{"kb_proc", mon.keyterm_pid}, vm{"vm_proc", mon.vm_pid},
      au{"au_proc", exit_state.audio_pid};
  // The records are copied and cleared before the first signal goes out, so a second call finds
  // zeros and cannot signal a pid that the system has reused.
  mon.display_pid = mon.keyterm_pid = mon.vm_pid = exit_state.audio_pid = 0;
  signal(SIGTERM, SIG_IGN);
  signal(SIGCHLD, SIG_IGN);
  signal_server_children(SIGTERM);
  mon_log(MON_LOG_GENERAL, "killing kb=%d vm=%d sc=%d\n", kb.pid, vm.pid, sc.pid);
  if (logFile != nullptr) fflush(logFile);
  if (sc.pid > 0 && exit_state.keep_vispane) {
    mon_log(MON_LOG_GENERAL, "NOT killing vispane\n");
    sc.pid = 0;
  }
  // Everyone is signalled before the first wait, so the children shut down side by side. The test
  // for > 0 matters, as kill with pid 0 reaches the monitor's whole process group.
  for (const Child *c : {&sc, &kb, &vm, &au})
    if (c->pid > 0) kill(c->pid, SIGTERM);
  for (const Child *c : {&sc, &kb, &vm, &au})
    if (c->pid > 0) wait_child(c->name, c->pid);
  mon_log(MON_LOG_GENERAL, "Done killing\n");
}

void exit_now(int status) {
  mon_log(MON_LOG_GENERAL, "exit_now\n");
  sovan_done();
  mon_log(MON_LOG_GENERAL, "calling exit(%d)\n", status);
  exit(status);
}

namespace {

// A Windows start whose guest never set the byte's bit did not run Windows.
bool windows_never_ran() {
  const uint8_t *flag = guest_view_at(WIN_RAN_BYTE, 1);
  return flag != nullptr && !(*flag & WIN_RAN_BIT);
}

// Ends the monitor by the signal that ended the session; the handler of
// that signal has it blocked, so it is let through first.
void die_by_signal(int sig) {
  sovan_done();
  // end_dos_session has set this signal to be ignored, and an ignored signal would not end the
  // process.
  signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  kill(getpid(), sig);
  // Reached only if the signal's default action leaves the process running.
  printmsg("EXIT_SIGNAL", 0, stderr, "%d", sig);
  exit_now(EXIT_NUM_SIGNAL);
}

}  // namespace

void end_dos_session(int num) {
  exit_state.exit_num = num;
  mon_log(MON_LOG_GENERAL, "\nEnding dos session (exit num=%d)\n", num);
  // Guards against re-entry from the teardown or a signal handler: calls 2 to 20 return at once,
  // the 21st exits with 11. The assignment to exit_num above happens on repeated calls too.
  if (++exit_state.end_calls > 1) {
    mon_log(MON_LOG_GENERAL, "qr\n");
    if (exit_state.end_calls > END_CALLS_MAX) {
      mon_log(MON_LOG_GENERAL, "Too many stops. Exiting\n");
      exit(EXIT_TOO_MANY_STOPS);
    }
    return;
  }
  if (sess.use_win == 2 && exit_state.serving && num == EXIT_NUM_NORMAL && windows_never_ran()) {
    printmsg("WIN_NOT_RUN", 0, stderr, nullptr);
    num = EXIT_NUM_ERROR;
  }
  ignore_signals();
  about_to_exit("SS");
  // Before the server loop has started, every end counts as an error, even a normal or a signalled
  // one.
  if (!exit_state.serving) exit_now(EXIT_NUM_ERROR);
  if (num == EXIT_NUM_SIGNAL) die_by_signal(exit_state.end_signal);
  exit_now(num == EXIT_NUM_NORMAL ? exit_state.exit_code : num);
}

void save_argv(char **argv, int argc) {
  // The extra zeroed slot is the null that ends the vector. A failed strdup clears copy, which
  // also stops the loop.
  char **copy = static_cast<char **>(calloc(static_cast<size_t>(argc) + 1, sizeof(char *)));
  for (int i = 0; copy != nullptr && i < argc; i++) {
    copy[i] = strdup(argv[i]);
    if (copy[i] == nullptr) copy = nullptr;
  }
  if (copy == nullptr) printmsg("MALLOC_FAIL", PM_FATAL, stderr, "%s%d", "?", errno);
  exit_state.argc = argc;
  exit_state.argv = copy;
  struct sigaction act;
  if (sigaction(SIGINT, nullptr, &act) == 0) exit_state.start_int = act.sa_handler;
  if (sigaction(SIGQUIT, nullptr, &act) == 0) exit_state.start_quit = act.sa_handler;
}
