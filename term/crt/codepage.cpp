#include "codepage.h"

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "crt_state.h"
#include "crtsem.h"
#include "nls.h"
#include "printmsg.h"
#include "signals.h"

namespace {

bool answered() { return !crt_cs_waiting; }

}  // namespace

void check_codepage(int page) {
  crt_log(CRT_LOG_CODEPAGE, "CodePage=%d, codepage=%d sw_able_cs=%d.\n", page, crt.codepage, int(crt_opt.sw_able_cs));
  if (page == 0 || page > 999 || page == crt.codepage) return;
  int mode = CS_PAGE_CHANGED;
  if (crt_opt.sw_able_cs && crt.codepage == crt_opt.pcmode_cp) mode = CS_LEAVE_PC_MODE;
  else if (crt_opt.sw_able_cs && page == crt_opt.pcmode_cp) mode = CS_ENTER_PC_MODE;
  request_cs_switch(mode);
  crt_redraw = 1;
  // A page without a table of its own keeps the tables it had; the guest's
  // page is still the one compared with, so that it is asked for once.
  setnew_dos_in_codepage(page);
  crt.codepage = page;
}

void request_cs_switch(int mode) {
  unsigned short values[CRT_SEM_VALUES];
  values[CRT_SEM_MODE] = static_cast<unsigned short>(mode);
  values[CRT_SEM_REQUEST] = mode == CS_PAGE_CHANGED ? 0 : 1;
  crt_sem_arg arg;
  arg.array = values;
  if (semctl(crt.sem_id, 0, SETALL, arg) != 0) printmsg("ERR_SEMAPHORE", PM_FATAL, stderr, nullptr);
  crt_log(CRT_LOG_GENERAL, "Set sem.,id=%d,array[0]=%d,array[1]=%d\n.", crt.sem_id, values[0], values[1]);
  crt_cs_waiting = 1;
  kill(crt.parent, SIGTRAP);
  crt_wait_for(answered);
}
