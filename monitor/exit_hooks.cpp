// The program hooks of the exit path and the program-wide log globals.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "mon_state.h"
#include "printmsg.h"
#include "session_config.h"
#include "vxllog.h"

const char *progName = "dos";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;

void about_to_exit(const char *) {
  alarm(0);
  signal(SIGALRM, SIG_DFL);
  delete_tmp_config();
}

void sovan_done() {
  mon_log(MON_LOG_GENERAL, "sovan_done\n");
  if (!mon.dosconfig || !strstr(mon.dosconfig, "EXIT_NOTE:")) return;
  std::string note = dosconfig_field("EXIT_NOTE:").substr(0, 98);
  // Only an absolute name: a relative one would land wherever the monitor is.
  if (note.empty() || note[0] != '/') {
    debug_printf("EXIT_NOTE %s is not an absolute path\n", note.c_str());
    return;
  }
  int fd = open(note.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) close(fd);
}
