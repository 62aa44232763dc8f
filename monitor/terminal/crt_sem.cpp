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

union semarg {
  int val;
  semid_ds *buf;
  unsigned short *array;
};
}  // namespace

key_t crt_sem_key(pid_t monitor) { return key_t(uint32_t(monitor) + 0x80000000u); }

void crt_sem_create() {
  crt_sem_id = semget(crt_sem_key(getpid()), CRT_SEM_VALUES, IPC_CREAT | IPC_EXCL | kSemMode);
  if (crt_sem_id < 0) {
    mon_log(MON_LOG_GENERAL, "Create sem. errno = %d.\n", errno);
    printmsg("ERR_SEMAPHORE", PM_FATAL, stderr, nullptr);
  }
  mon_log(MON_LOG_GENERAL, "CRT semaphore created, id = %ld.\n", long(crt_sem_id));
}

int crt_sem_attach(pid_t monitor) {
  int id = semget(crt_sem_key(monitor), 0, kSemMode);
  if (id < 0) return -1;
  semid_ds ds;
  semarg arg;
  arg.buf = &ds;
  if (semctl(id, 0, IPC_STAT, arg) != 0) return -1;
  uid_t me = geteuid();
  if (ds.sem_perm.uid != me || ds.sem_perm.cuid != me || (ds.sem_perm.mode & 077) || ds.sem_nsems != CRT_SEM_VALUES)
    return -1;
  return id;
}

void crt_sem_remove() {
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
  semarg arg;
  arg.array = values;
  if (semctl(crt_sem_id, 0, GETALL, arg) != 0) {
    values[0] = values[1] = 0;
    mon_log(MON_LOG_GENERAL, "Get CRT sem. failed.\n");
  } else {
    mon_log(MON_LOG_GENERAL, "Got semaphore from CRT. [0]=%d [1]=%d\n", values[0], values[1]);
  }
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
