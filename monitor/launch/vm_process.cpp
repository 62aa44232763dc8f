/*
 * Carries the forked child from the monitor's state to the guest's first instruction. vm_process
 * calls vm_prepare, which detaches the child from the monitor's handlers and privileges, binds it
 * to launch.slot, attaches devices and maps the emulator, then hands the resulting registers to
 * start_vm. The privileges go before any of the binding and mapping, and the signal state is set
 * last, after the log is closed.
 */
#include "vm_process.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "config/drive_paths.h"
#include "core/mon_state.h"
#include "core/proc_fatal.h"
#include "devices/attach.h"
#include "devices/vdev_init.h"
#include "dosexec.h"
#include "memory/em_image.h"
#include "memory/memimg.h"
#include "memory/umb.h"
#include "sysdev.h"
#include "vxlenv.h"
#include "vxllog.h"

StartRegs start_registers() {
  if (dos_image_off()) return {RESET_SS_SP, RESET_CS_IP};
  const StartRecord &s = launch.start;
  // Segment in the high half, offset in the low: ss 0x0070 with sp 0xFFFE gives 0x0070FFFE.
  return {uint32_t(s.ss) << 16 | s.sp, uint32_t(s.cs) << 16 | s.ip};
}

bool toggle_floppy_swap() {
  guest_mem[DOS_FLOPPY_SWAP] ^= 0x01;
  bool on = guest_mem[DOS_FLOPPY_SWAP] & 0x01;
  mon_log(MON_LOG_GENERAL, "Real floppy swap is now %s\n", on ? "ON" : "OFF");
  return on;
}

void drop_monitor_handlers() {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction old;
    // Numbers that sigaction refuses to report are passed over.
    if (sigaction(sig, nullptr, &old) != 0) continue;
    if (old.sa_handler != SIG_IGN && old.sa_handler != SIG_DFL) signal(sig, SIG_DFL);
  }
}

void vm_signal_state() {
  for (int sig = 1; sig <= 31; ++sig) signal(sig, SIG_IGN);
  signal(SIGTERM, SIG_DFL);
  signal(SIGSEGV, SIG_DFL);
}

StartRegs vm_prepare() {
  // This process shares the session's records with the monitor: its fatal
  // messages and signals end it alone.
  become_monitor_child();
  drop_monitor_handlers();
  mon_log(MON_LOG_GENERAL, "dosexec: running as child --\n");
  // Neither the guest nor the emulator's host calls ever run with a saved
  // root id.
  release_privs(RELEASE_PRIVS_FOREVER);
  StartRegs regs = start_registers();
  prepvmproc();
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  // SIGCHLD stays blocked in this process from here on; vm_signal_state later changes its
  // disposition, not the mask.
  sigprocmask(SIG_BLOCK, &chld, nullptr);
  if (makevmproc(launch.slot) < 0) mon_fatal("INTERNAL_ERR", "%s%d", "makevmproc", errno);
  if (sess.floppy_swap) toggle_floppy_swap();
  if (vminitdev(launch.slot, dev_attach, svr_attach, guest_mem) != 0) {
    mon_log(MON_LOG_GENERAL, "vminitdev failed\n");
    _exit(1);
  }
  em_load_image(program_paths().emulator.c_str(), launch.swap_path.c_str());
  umb_build_chain();
  mon_log(MON_LOG_GENERAL, "About to start_vm\n");
  if (logFile) {
    fclose(logFile);
    logFile = nullptr;
  }
  vm_signal_state();
  return regs;
}

void vm_process() {
  StartRegs regs = vm_prepare();
  start_vm(regs.ss_sp, regs.cs_ip, SYNC_VM_STARTED, 16);
  // Reached only when start_vm returns, which means the guest was not entered.
  mon_fatal("INTERNAL_ERR", "%s%d", "start_vm", errno);
}
