// The monitor's one signal handler: signals from the terminal, the children
// and the display programs turned into the end of the session, the shell
// escape, suspend, redraw and the rest; and the job-control services.
#include "signals.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/mon_state.h"
#include "core/proc_fatal.h"
#include "launch/dosexec.h"
#include "launch/guest_server.h"
#include "launch/session_exit.h"
#include "launch/start_parent.h"
#include "launch/vm_process.h"
#include "printmsg.h"
#include "rlock/rlock.h"
#include "site/uexec.h"
#include "sysdev.h"
#include "terminal/crt_sem.h"
#include "terminal/term_modes.h"
#include "vxlenv.h"
#include "vxllog.h"

// Receives the monitor's signals in sig_catcher and turns them into session actions: ending,
// redrawing, suspending or opening a shell. Paths that end the session first ask deferred(), which
// leaves a callback while the record-lock semaphore is held. The process ids in mon are shared
// state: zero means no such process, and they decide who is signalled. setup_signals must run
// first, because it records the one process allowed to run the handler. A shell escape pauses the
// display programs, and a helper process sends SIGILL when the shell is done so that they
// continue.
pid_t sig_last_reaped = 0;

namespace {

// This number is sent to keyterm and crt as well as received from outside, so both ends must agree
// on it.
constexpr int SIG_EMT = 16;         // redraw, continue, screen switch done
constexpr int SIG_LOG_TOGGLE = 30;  // log off or on
constexpr int EXIT_SIGNALS = 14;    // repeated unexpected signals
constexpr int WRONG_PROCESS = 1;

// The crt and vispane share display_pid, and vispane_kind tells them apart; with the pid at zero
// neither counts as running.
bool crt_runs() { return mon.display_pid > 0 && !sess.vispane_kind; }
bool vispane_runs() { return mon.display_pid > 0 && sess.vispane_kind; }
bool keyterm_runs() { return mon.keyterm_pid > 0; }

// While this process holds the record-lock tables' semaphore a signal that
// would end the session waits: the record-lock code calls the handler again
// when it lets the semaphore go.
bool deferred(int sig, const char *line, bool to_stderr = false) {
  // A true result means that the signal has been put off and the caller must do nothing more with
  // it. The text passed in needs exactly one %d, for the process id.
  if (!_rlTestLocks()) return false;
  if (to_stderr) fprintf(stderr, line, int(getpid()));
  else mon_log(MON_LOG_GENERAL, line, int(getpid()));
  _rlSetCallBack(sig_catcher, sig);
  return true;
}

void send_or_die(pid_t pid, int sig, const char *sig_name, const char *who) {
  // A pid of zero or less is skipped, because kill would take it as a process group or as every
  // process it may reach.
  if (pid > 0 && kill(pid, sig) != 0) printmsg("SEND_SIG_ERR", PM_FATAL, stderr, "%s%s%d", sig_name, who, errno);
}

// The child that has died, when one has (no child is reaped elsewhere
// meanwhile: the wait must not block in the handler).
pid_t reap_one() {
  siginfo_t info{};
  // WNOWAIT looks without reaping, so the child stays for u_wait, which then returns without
  // blocking. With WNOHANG and no dead child the call succeeds and si_pid keeps the zero it was
  // set to.
  if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return 0;
  mon_log(MON_LOG_GENERAL, "calling u_wait\n");
  pid_t pid;
  do pid = u_wait(nullptr);
  while (pid < 0 && errno == EINTR);
  return pid > 0 ? pid : 0;
}

void child_died() {
  if (deferred(SIGCHLD, "sig_catcher: SIGCLD: pid %d: locks held - setting callback\n")) return;
  pid_t pid = reap_one();
  if (pid == 0) return;
  sig_last_reaped = pid;
  // Only the three main processes are necessary. Any other child is struck from the server's list,
  // and the session goes on.
  if (pid != mon.vm_pid && pid != mon.display_pid && pid != mon.keyterm_pid) {
    remove_server_child(pid);
    if (pid == exit_state.audio_pid) exit_state.audio_pid = 0;
    mon_log(MON_LOG_GENERAL, "%d died (removed from list)\n", int(pid));
    if (logFile != nullptr) fflush(logFile);
    return;
  }
  mon_log(MON_LOG_GENERAL, "Necessary child %d died. Exiting.\n", int(pid));
  if (pid == mon.vm_pid) {
    // The pid is cleared before the session ends, so that later steps do not signal a number the
    // system may have given to another process.
    mon.vm_pid = 0;
    int sync = readsync(launch.slot);
    // A failed readsync counts as "not shown yet", so the message appears unless the flag proves
    // that the user has already seen one.
    if (sync < 0 || !(sync & SYNC_FAILURE_SHOWN)) printmsg("VM_DIED", 0, stderr, nullptr);
    else mon_log(MON_LOG_GENERAL, "silent fail (sync=%x)\n", unsigned(sync));
  } else if (pid == mon.display_pid) {
    mon.display_pid = 0;
  } else {
    mon.keyterm_pid = 0;
  }
  end_dos_session(EXIT_NUM_ERROR);
}

// Repeated signals escalate. The first reports a fatal error, the second runs about_to_exit
// itself, the third just terminates the children, and from the fourth on the process exits at
// once. The counter rises before any work, so a signal that strikes during one step moves on to
// the next. If the end has been called more than once already, all steps are skipped.
void unexpected(int sig) {
  if (exit_state.end_calls > 1) exit(EXIT_SIGNALS);
  int n = ++exit_state.unexpected;
  if (n >= 4) exit(EXIT_SIGNALS);
  if (n == 3) {
    // With its pid zeroed, a display that is to be kept is passed over by the loop below.
    if (exit_state.keep_vispane) mon.display_pid = 0;
    for (pid_t *p : {&mon.vm_pid, &mon.display_pid, &mon.keyterm_pid, &exit_state.audio_pid}) {
      if (*p > 0) kill(*p, SIGTERM);
      *p = 0;
    }
    exit(EXIT_SIGNALS);
  }
  if (n == 2) {
    mon_log(MON_LOG_GENERAL, "Re-Caught signal %d\n", sig);
    about_to_exit("MS");
    exit(EXIT_SIGNALS);
  }
  mon_log(MON_LOG_GENERAL, "Caught signal %d\n", sig);
  printmsg("EXIT_SIGNAL", PM_FATAL, stderr, "%d", sig);
}

}  // namespace

void setup_signals() {
  mon.srv_pid = getpid();
  set_sig_handler(SIGTSTP, sig_catcher);
  for (int sig = 1; sig <= 31; sig++) {
    // SIGKILL and SIGSTOP cannot be caught, while SIGQUIT and SIGPROF keep the action they have.
    if (sig == SIGQUIT || sig == SIGKILL || sig == SIGPROF || sig == SIGSTOP) continue;
    set_sig_handler(sig, sig == SIGTTOU || sig == SIGWINCH ? SIG_IGN : sig_catcher);
  }
}

void sig_catcher(int sig) {
  // The handler may interrupt code between a failed call and its look at errno, so the value is
  // put back at the end.
  int saved_errno = errno;
  mon_log(MON_LOG_GENERAL, "sig_catcher(%d), pid %d, srv_pid %d\n", sig, int(getpid()), int(mon.srv_pid));
  _rlLog("sig_catcher(%d), srv_pid %ld, %s holding semaphore\n", sig, long(mon.srv_pid), _rlTestLocks() ? "" : "not");
  // A forked child inherits the handler. It must not end the session for its parent, so it leaves
  // through _exit, which skips exit handlers and stdio flushing.
  if (getpid() != mon.srv_pid) {
    mon_log(MON_LOG_GENERAL, "sig_catcher: Wrong PID, pid %d, srv_pid %d\n", int(getpid()), int(mon.srv_pid));
    _rlLog("sig_catcher: Wrong PID, pid %d, srv_pid %d\n", int(getpid()), int(mon.srv_pid));
    _exit(WRONG_PROCESS);
  }
  switch (sig) {
    case SIGHUP:
    case SIGINT:
      // Ignored from now on, so that a second key press cannot interrupt the end of the session.
      signal(sig, SIG_IGN);
      mon_log(MON_LOG_GENERAL, "\nCaught kbd Interrupt (%d)\n", sig);
      if (deferred(sig, "sig_catcher: SIGHUP/SIGINT: pid %d: locks held - setting callback\n")) break;
      exit_state.end_signal = sig;
      // The lines after this call matter only if it returns; then the end is asked for again, with
      // the error code.
      end_dos_session(EXIT_NUM_SIGNAL);
      signal(sig, SIG_IGN);
      mon_log(MON_LOG_GENERAL, "Caught kill signal %d\n", sig);
      end_dos_session(EXIT_NUM_ERROR);
      break;
    case SIGILL:
      // Sent by the helper process in new_shell once the shell has ended.
      continue_crtkeyterm();
      break;
    case SIGTRAP:
      mon_log(MON_LOG_GENERAL, "\nCaught CRT change CP signal %d\n", sig);
      ch_display_mode(sig);
      break;
    case SIGIOT:
      if (keyterm_runs() && crt_runs()) {
        mon_log(MON_LOG_GENERAL, "Caught 'fork' sig (SIGIOT %d)\n", sig);
        new_shell();
      } else if (vispane_runs()) {
        // Noted for later: the third step of unexpected() then leaves the display process alone.
        exit_state.keep_vispane = true;
      } else {
        mon_log(MON_LOG_GENERAL, "(ignored)\n");
      }
      break;
    case SIGFPE:
      mon_log(MON_LOG_GENERAL, "Caught 'updown' sig (SIGFPE %d)\n", sig);
      if (mon.display_pid > 0) kill(mon.display_pid, SIGFPE);
      break;
    case SIGUSR1:
      // The result is not needed. The only effect is the callback left behind when the locks are
      // held.
      if (mon.display_pid <= 0) deferred(sig, "sig_catcher: SIGUSR1: pid %d: locks held - setting callback\n");
      break;
    case SIGUSR2:
      if (mon.display_pid <= 0) deferred(sig, "sig_catcher: SIGUSR2: pid %d: locks held - setting callback\n");
      break;
    case SIGPIPE:
      signal(SIGPIPE, SIG_IGN);
      if (deferred(sig, "sig_catcher: SIGPIPE pid %d: locks held - setting callback\n", true)) break;
      end_dos_session(EXIT_NUM_NORMAL);
      break;
    case SIGALRM:
      mon_log(MON_LOG_GENERAL, "SIGALRM\n");
      break;
    case SIGTERM:
      signal(SIGTERM, SIG_IGN);
      mon_log(MON_LOG_GENERAL, "Caught kill signal %d\n", sig);
      if (deferred(sig, "sig_catcher: SIGTERM: pid %d: locks held - setting callback\n")) break;
      end_dos_session(EXIT_NUM_ERROR);
      break;
    case SIG_EMT:
      // The same signal has two meanings: with vispane it reports a finished screen switch,
      // otherwise it is a redraw request passed on to keyterm and crt.
      if (!vispane_runs()) {
        mon_log(MON_LOG_GENERAL, "Caught 'redraw' sig (SIGEMT %d)\n", sig);
        if (keyterm_runs()) kill(mon.keyterm_pid, SIG_EMT);
        if (crt_runs()) kill(mon.display_pid, SIG_EMT);
      } else {
        mon_log(MON_LOG_GENERAL, "Caught 'vispane scr sw' SIGEMT\n");
        screen_switch_done();
      }
      break;
    case SIGCHLD:
      child_died();
      break;
    case SIGCONT:
      mon_log(MON_LOG_GENERAL, "Caught 'continue' sig (SIGCONT %d)\n", sig);
      break;
    case SIGTSTP:
      mon_log(MON_LOG_GENERAL, "Caught 'suspend' sig (SIGTSTP %d)\n", sig);
      if (keyterm_runs()) suspend_session();
      break;
    case SIGTTOU:
      mon_log(MON_LOG_GENERAL, "Ignoring SIGTTOU %d\n", sig);
      break;
    case SIG_LOG_TOGGLE:
      log_toggle_onoff();
      break;
    default:
      // Signals without a case of their own, such as SIGSEGV, end up here.
      unexpected(sig);
  }
  errno = saved_errno;
}

// Two forks keep the monitor free: it returns at once, while a helper process waits for the shell.
// The display programs stay paused until the helper reports back.
void new_shell() {
  mon_log(MON_LOG_GENERAL, "new_shell()\n");
  pause_crtkeyterm();
  const char *env = getenv("SHELL");
  const char *shell = env != nullptr && env[0] != '\0' ? env : "/bin/sh";
  pid_t pid = fork();
  if (pid < 0) {
    int err = errno;
    mon_log(MON_LOG_GENERAL, "1st fork failed, err=%d\n", err);
    printmsg("FORK_EXEC_FAIL", 0, stderr, "%d%s", err, shell);
    // The programs were paused before the fork, so a failure has to wake them again.
    continue_crtkeyterm();
    return;
  }
  if (pid > 0) return;
  become_monitor_child();
  release_privs(RELEASE_PRIVS_CHILD);
  pid_t shell_pid = fork();
  if (shell_pid == 0) {
    // An ignored signal stays ignored across exec, so both are set to default for the shell to
    // react to the keyboard.
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    execlp(shell, shell, "-i", static_cast<char *>(nullptr));
    mon_fatal("EXEC_FAILED", "%s%d", shell, errno);
  }
  // After a failed fork the helper carries on: wait finds no child, and the signal below still
  // resumes the session.
  if (shell_pid < 0) {
    int err = errno;
    mon_log(MON_LOG_GENERAL, "Second level fork failed, errno=%d\n", err);
    printmsg("FORK_EXEC_FAIL", 0, stderr, "%d%s", err, shell);
  }
  // Set after the fork, so the shell does not inherit it. With SIGCHLD ignored, wait blocks until
  // all children are gone and then fails with ECHILD, which is the normal way out of the loop.
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGCHLD}) signal(sig, SIG_IGN);
  for (;;) {
    if (wait(nullptr) >= 0) continue;
    if (errno == EINTR) continue;
    if (errno != ECHILD) {
      mon_log(MON_LOG_GENERAL, "new_shell wait err=%d\n", errno);
      printmsg("WAIT_RET_ERR", 0, stderr, "%d", errno);
    }
    break;
  }
  mon_log(MON_LOG_GENERAL, "new_shell continue\n");
  kill(mon.srv_pid, SIGILL);
  _exit(0);
}

void pause_crtkeyterm() {
  if (!crt_runs()) return;
  mon_log(MON_LOG_GENERAL, "pause_crtkeyterm()\n");
  send_or_die(mon.display_pid, SIGIOT, "SIGIOT", "crt");
  send_or_die(mon.keyterm_pid, SIGIOT, "SIGIOT", "keyterm");
  // The terminal is restored after both programs have been told to pause; continue_crtkeyterm
  // works the other way round and sets it up before waking them.
  restore_tty();
}

void continue_crtkeyterm() {
  if (!crt_runs()) return;
  mon_log(MON_LOG_GENERAL, "continue_crtkeyterm()\n");
  init_tty();
  send_or_die(mon.keyterm_pid, SIG_EMT, "SIGEMT", "keyterm");
  send_or_die(mon.display_pid, SIG_EMT, "SIGEMT", "crt");
}

void suspend_session() {
  pause_crtkeyterm();
  signal(SIGTSTP, SIG_DFL);
  // Pid 0 means the whole process group, this process included. Its own copy stays pending until
  // the unblock below, where it stops; the default action set above is what makes it stop and not
  // re-enter the handler.
  kill(0, SIGTSTP);
  // The handler runs with SIGTSTP blocked: let it through to stop the group.
  sigset_t tstp, old;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &tstp, &old);
  // Continued here.
  sigprocmask(SIG_SETMASK, &old, nullptr);
  // The default action was needed for the stop alone; without this line the next suspend would
  // bypass the handler and leave the terminal unrestored.
  set_sig_handler(SIGTSTP, sig_catcher);
  continue_crtkeyterm();
}

void xprn_exit() {
  mon_log(MON_LOG_GENERAL, "xprn_exit: doing vispane_close_dsp_vpi() and closeSysCall()\n");
  close_kept_display();
  closeSysCall();
}
