// keyterm: turns what is typed on the terminal into PC scan codes for the
// session's keyboard.
//
//   keyterm VM_ID KEYBOARD_FD CRT_PID MODE
//
// dos starts it beside crt with the inherited descriptor of the session's
// keyboard node; CRT_PID is 0 without crt; MODE 'a' reads characters and
// escape sequences, any other letter scan codes. It ends on SIGTERM.
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "codeset.h"
#include "esc_keyboard.h"
#include "kbd_node.h"
#include "keyterm_state.h"
#include "printmsg.h"
#include "scancode_mode.h"
#include "signals.h"
#include "sysdev.h"
#include "termsetup.h"
#include "vxllog.h"

const char *progName = "keyterm";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;

void about_to_exit(const char *) {}
void sovan_done() { kt_log(KT_LOG_ANY, "sovan_done\n"); }

namespace {

constexpr int kArgCount = 5;

// A decimal number of at least 0 that fills the argument; -1 otherwise.
int number(const char *text) {
  char *end = nullptr;
  errno = 0;
  long value = strtol(text, &end, 10);
  if (errno || end == text || *end || value < 0 || value > INT_MAX) return -1;
  return int(value);
}

// The count first: the arguments are read only when they are all there. A
// negative process id would signal a process group, or every process.
bool read_args(int argc, char **argv) {
  if (argc != kArgCount) return false;
  kt.vm_id = number(argv[1]);
  kt.kbd_fd = number(argv[2]);
  int crt = number(argv[3]);
  kt.crt_pid = crt;
  kt.mode = argv[4][0];
  return kt.vm_id >= 0 && kt.kbd_fd >= 0 && crt >= 0 && kt.mode != 0;
}

void set_up_terminal() {
  const char *name = nullptr;
  int rc = setup_term(&name);
  if (rc == 1) printmsg("ENV_NOTSET", PM_FATAL, stderr, "%s", "TERM");
  if (rc != 0) printmsg("TERM_ERR", PM_FATAL, stderr, "%s", name ? name : "");
  kt_log(KT_LOG_ANY, "TERM=%s\n", name);
}

}  // namespace

int main(int argc, char **argv) {
  kt.parent = getppid();
  log_setup("KEYTERM_LOG", "keyterm.log", KT_LOG_GENERAL, &logFile, &dbgEnable, nullptr, progName);
  if (!read_args(argc, argv)) printmsg("BAD_ARGS", PM_FATAL, stderr, nullptr);
  kt_log(KT_LOG_ANY, "keyterm trace\n");
  kt_log(KT_LOG_ANY, "v86pid=%d vkbdfd=%x crt_pid=%d ttype=%c\n", kt.vm_id, unsigned(kt.kbd_fd), int(kt.crt_pid),
         kt.mode);
  kt_install_signals();
  set_up_terminal();
  kt_codeset_init();
  if (openGenericSysCall() < 0) printmsg("VEXAL_NL", PM_FATAL, stderr, nullptr);
  // From here on a write that does not fit is refused at once.
  ioctl(kt.kbd_fd, VIOC_KBD_ATTACH, 0);
  if (kt.mode == 'a') read_ascii_kb();
  read_scancode_kb();
}
