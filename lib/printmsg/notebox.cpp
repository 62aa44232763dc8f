// Showing a message with the message window program.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "pm_internal.h"
#include "printmsg.h"
#include "vxlenv.h"
#include "vxllog.h"

// Shows a message by running a separate window program whose options are built from the message's
// type, timeout and exit value. A fatal message replaces the current process with that program, so
// x_prnmsg does not return from it. Any other message runs it in a forked child while the parent
// waits for the child to end.
void (*x_prnmsg_callback)();
int using_vispane;

namespace {

// Message window types: bit 0x4 asks for no "-N".
constexpr int TYPE_WARNING = 0;
constexpr int TYPE_ERROR = 1;
constexpr int TYPE_NO_WAIT_FLAG = 0x4;

std::vector<std::string> notebox_args(const char *text, int exit_value, int msgtype,
                                      int timeout) {
  std::vector<std::string> args = {PM_NOTEBOX};
  // The no-wait bit is split off before the kind is compared: msgtype 5 gives kind 1, hence "-e"
  // without "-N", and msgtype 0 gives "-w" with "-N".
  int kind = msgtype & ~TYPE_NO_WAIT_FLAG;
  args.push_back(kind == TYPE_WARNING ? "-w" : kind == TYPE_ERROR ? "-e" : "-m");
  if (!(msgtype & TYPE_NO_WAIT_FLAG)) args.push_back("-N");
  if (timeout) {
    args.push_back("-O");
    args.push_back(std::to_string(timeout));
  }
  args.push_back("-x");
  args.push_back(std::to_string(exit_value));
  if (using_vispane) args.push_back("-s");
  args.push_back(text);
  return args;
}

[[noreturn]] void exec_notebox(char *const *argv, int exit_value, bool child) {
  execv(PM_NOTEBOX, argv);
  pm_trace("x_prnmsg: exec %s failed\n", PM_NOTEBOX);
  // The child leaves through _exit so that it neither flushes stdio buffers copied from the parent
  // nor runs the parent's exit handlers.
  if (child) _exit(exit_value);
  exit(exit_value);
}

}  // namespace

void x_prnmsg(const char *text, int exit_value, int fatal, int msgtype, int timeout) {
  pm_trace("x_prnmsg(,exitval=%d fatal=%d msgtype=0x%x timeout=%d)\n", exit_value, fatal,
           msgtype, timeout);
  std::vector<std::string> args = notebox_args(text, exit_value, msgtype, timeout);
  std::vector<char *> argv;
  pm_trace("x_prnmsg:\n");
  for (size_t i = 0; i < args.size(); ++i) {
    pm_trace(" arg %d: %s\n", static_cast<int>(i), args[i].c_str());
    // These pointers refer into the strings of args, which must stay unchanged until the exec.
    argv.push_back(&args[i][0]);
  }
  argv.push_back(nullptr);

  if (fatal) {
    release_privs(RELEASE_PRIVS_FOREVER);
    sovan_done();
    if (x_prnmsg_callback) x_prnmsg_callback();
    exec_notebox(argv.data(), exit_value, false);
  }
  pid_t pid = fork();
  if (pid == 0) {
    release_privs(RELEASE_PRIVS_CHILD);
    exec_notebox(argv.data(), exit_value, true);
  }
  if (pid < 0) {
    pm_trace("Fork failed\n");
    return;
  }
  pm_trace("x_prnmsg: parent waiting for %d\n", static_cast<int>(pid));
  int status;
  // A signal only restarts the wait; any other error ends it.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void init_xprnmsg(void (*callback)()) { x_prnmsg_callback = callback; }

void set_using_vispane(int flag) {
  using_vispane = flag;
  pm_trace("using_vispane = %d\n", flag);
}
