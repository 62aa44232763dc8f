// The program hooks of the exit path and the program-wide log globals.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "config/session_config.h"
#include "core/mon_state.h"
#include "core/profiling.h"
#include "core/proc_fatal.h"
#include "io/fsio_monitor.h"
#include "io/vdesc_table.h"
#include "launch/session_exit.h"
#include "memory/memimg.h"
#include "printmsg.h"
#include "rlock/rlock.h"
#include "terminal/crt_sem.h"
#include "terminal/term_modes.h"
#include "transport/packets.h"
#include "vexalconfig.h"
#include "vxllog.h"

const char *progName = "dos";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;

// The first part of every shutdown; later calls do nothing.
void about_to_exit(const char *reason) {
  if (fatal_ends_process_only) return;  // a child never ends the session
  mon_log(MON_LOG_GENERAL, "about_to_exit(%s)\n", reason);
  if (exit_state.about_calls++ > 0) {
    mon_log(MON_LOG_GENERAL, "qr\n");
    return;
  }
  alarm(0);
  signal(SIGALRM, SIG_DFL);
  stop_profiling();
  if (exit_state.serving) unlink_exiting();
  else vexal_cleanup();
  ztp.retry = false;
  stop_children();
  cleanup_memimg(&session_memimg);
  delete_tmp_config();
  restore_tty();
}

namespace {

void exit_note() {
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

}  // namespace

// The second part: the display semaphore, the exit note, the virtual
// descriptors, this session's shared lock entries after
// an abnormal end, the Windows session lock.
void sovan_done() {
  if (fatal_ends_process_only) return;
  mon_log(MON_LOG_GENERAL, "sovan_done\n");
  if (crt_sem_id >= 0) mon_log(MON_LOG_GENERAL, "Remove CRT semaphore, ID=%d.\n", crt_sem_id);
  crt_sem_remove();
  exit_note();
  if (exit_state.serving) close_all();
  if (exit_state.serving && exit_state.exit_num != EXIT_NUM_NORMAL) {
    int n = _rlCleanupShm(static_cast<int32_t>(getMyPid()));
    if (n > 0) {
      mon_log(MON_LOG_GENERAL, "sovan_done: rlCleanupShm HAD TO CLEAN UP %d files!!!\n", n);
      _rlLog("Pid %ld: rlCleanupShm cleaned %d files\n", static_cast<long>(getMyPid()), n);
    }
  }
  if ((sess.use_win == 1 || sess.use_win == 2) && sess.config) VexalUnlockWinSession(sess.config);
}
