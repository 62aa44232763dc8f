/*
 * Owns the semaphore set through which a character-set request reaches the monitor, and passes
 * display events on as signals. crt_sem_id holds the set from crt_sem_create to crt_sem_remove,
 * and -1 at other times. ch_display_mode reads both values, switches the character set if asked
 * to, and then signals the processes whose pids are recorded in mon.
 */
#include "crt_sem.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "core/mon_state.h"
#include "printmsg.h"
#include "term_modes.h"

int crt_sem_id = -1;
void (*crt_charset_switch)(bool on) = set_pc_charset;

namespace {
constexpr int kSemMode = 0600;
constexpr int kSignalWake = 16;
}  // namespace

void crt_sem_create() {
  crt_sem_id = semget(crt_sem_key(getpid()), CRT_SEM_VALUES, IPC_CREAT | IPC_EXCL | kSemMode);
  if (crt_sem_id < 0) {
    mon_log(MON_LOG_GENERAL, "Create sem. errno = %d.\n", errno);
    printmsg("ERR_SEMAPHORE", PM_FATAL, stderr, nullptr);
  }
  mon_log(MON_LOG_GENERAL, "CRT semaphore created, id = %ld.\n", long(crt_sem_id));
}

void crt_sem_remove() {
  // Resetting the id makes a second call harmless.
  if (crt_sem_id < 0) return;
  semctl(crt_sem_id, 0, IPC_RMID);
  crt_sem_id = -1;
}

void ch_display_mode(int) {
  if (crt_sem_id < 0) {
    mon_log(MON_LOG_GENERAL, "ch_display_mode: no semaphore.\n");
    return;
  }
  unsigned short values[CRT_SEM_VALUES] = {0, 0};
  crt_sem_arg arg;
  arg.array = values;
  if (semctl(crt_sem_id, 0, GETALL, arg) != 0) {
    // Zeroes mean no request, so a failed read skips the switch, but the signals below are still
    // sent.
    values[0] = values[1] = 0;
    mon_log(MON_LOG_GENERAL, "Get CRT sem. failed.\n");
  } else {
    mon_log(MON_LOG_GENERAL, "Got semaphore from CRT. [0]=%d [1]=%d\n", values[0], values[1]);
  }
  // A request of 1 is acted on; a mode of 1 then switches the set on and any other mode switches
  // it off.
  if (values[CRT_SEM_REQUEST] == 1 && crt_charset_switch) crt_charset_switch(values[CRT_SEM_MODE] == 1);
  if (mon.keyterm_pid > 0) {
    mon_log(MON_LOG_GENERAL, "sending SIGTRAP to <%d>, to change code page.\n", int(mon.keyterm_pid));
    kill(mon.keyterm_pid, SIGTRAP);
  }
  if (mon.display_pid > 0 && !sess.vispane_kind) {
    mon_log(MON_LOG_GENERAL, "Wakeup CRT, pid=%d.\n", int(mon.display_pid));
    kill(mon.display_pid, kSignalWake);
  }
}

void fixup_leds() {
  mon_log(MON_LOG_GENERAL, "fixup_leds\n");
  // The terminal programs have no LEDs: only the X display program is told.
  if (mon.display_pid > 0 && sess.vispane_kind) kill(mon.display_pid, SIGPIPE);
}
