// crt: shows a session's text screen on a character terminal.
//
//   crt MEMIMG_FD DISPLAY_FD mono
//
// dos starts it with the inherited descriptors of the session's memory image
// and display node; it ends on SIGTERM.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crt_state.h"
#include "printmsg.h"
#include "refresh.h"
#include "signals.h"
#include "sysdev.h"
#include "term_init.h"
#include "termsetup.h"
#include "vxllog.h"

const char *progName = "crt";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;

void about_to_exit(const char *) {}
void sovan_done() { crt_log(CRT_LOG_GENERAL, "sovan_done\n"); }

namespace {

constexpr uint32_t kDefaultLogMask = 0x1000;

void map_window(int image_fd) {
  void *at = mmap(reinterpret_cast<void *>(CRT_WINDOW_HINT), CRT_WINDOW_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED,
                  image_fd, CRT_WINDOW_OFFSET);
  if (at == MAP_FAILED) printmsg("SHMA_FAILED", PM_FATAL, stderr, "%d", errno);
  crt.window = static_cast<const uint8_t *>(at);
  crt_log(CRT_LOG_GENERAL, "CrtAddr = %x screenFD=%d\n", unsigned(reinterpret_cast<uintptr_t>(at)), crt.screen_fd);
}

void set_up_terminal() {
  const char *name = nullptr;
  int rc = setup_term(&name);
  if (rc == 1) printmsg("ENV_NOTSET", PM_FATAL, stderr, "%s", "TERM");
  if (rc != 0) printmsg("TERM_ERR", PM_FATAL, stderr, "%s", name ? name : "");
  int scroll_region = 0;
  if (check_term_caps(&scroll_region) != 0) printmsg("TERM_CAP", PM_FATAL, stderr, nullptr);
  crt.scroll_region = scroll_region != 0;
}

}  // namespace

int main(int argc, char **argv) {
  crt.parent = getppid();
  crt.out_fd = 1;
  log_setup("CRT_LOG", "crt.log", kDefaultLogMask, &logFile, &dbgEnable, nullptr, progName);
  if (dbgEnable) log_flush();
  if (argc != 4) printmsg("BAD_ARGS", PM_FATAL, stderr, nullptr);
  crt_install_signals();
  crt_log(CRT_LOG_GENERAL, "crt args: %s %s %s %s\n", argv[0], argv[1], argv[2], argv[3]);
  if (openGenericSysCall() < 0) printmsg("VEXAL_NL", PM_FATAL, stderr, nullptr);
  crt.screen_fd = atoi(argv[2]);
  if (strcmp(argv[3], "mono") != 0) printmsg("CRT_DISPLAY", PM_FATAL, stderr, "%s", argv[3]);
  map_window(atoi(argv[1]));
  set_up_terminal();
  crt_term_init();
  crt_codeset_init();
  crt_attach_semaphore();
  // What the terminal showed before is unknown: the first screen is drawn whole.
  crt_redraw = 1;
  crt_main_loop();
}
