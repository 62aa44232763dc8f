/*
 * Brings a DOS session up to the point where a virtual machine process runs beside the monitor.
 * The display choice comes first: set_display_kind fills sess.vispane_kind and sess.screen, which
 * dosexec then reads. dosexec detaches under X, creates the VM server, builds and loads the guest
 * memory image, forks, and hands the parent to start_parent. Results collect in launch, which the
 * fork copies into the child. Steps that fail for good end the process through printmsg, so later
 * steps need no error checks.
 */
#include "dosexec.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "config/drive_paths.h"
#include "config/options.h"
#include "config/session_config.h"
#include "core/mon_state.h"
#include "disk/disk_unit.h"
#include "memory/memimg.h"
#include "memory/umb.h"
#include "nls.h"
#include "printmsg.h"
#include "service_procs.h"
#include "session_exit.h"
#include "start_parent.h"
#include "sysdev.h"
#include "vm_process.h"
#include "vxlenv.h"
#include "vxllog.h"

LaunchState launch;

namespace {
bool setting_is(const char *name, const char *value) {
  const char *v = getVexalEnv(name);
  return v && strcmp(v, value) == 0;
}

void put_word(uint32_t addr, uint16_t value) {
  guest_mem[addr] = uint8_t(value);
  guest_mem[addr + 1] = uint8_t(value >> 8);
}
}  // namespace

bool setting_on(const char *name) { return setting_is(name, "on"); }

char read_display_override() {
  char c = 0;
  if (setting_on("VEXAL_FORCE_CRT")) c = 'c';
  if (setting_on("VEXAL_FORCE_VISPANE")) c = 'x';
  return c;
}

char read_keyboard_override() { return setting_on("VEXAL_FORCE_KEYTERM") ? 't' : 0; }

char get_vispane_kind() {
  if (opt_minus('x')) return 0;
  if (const char *x = getenv("XVEXAL")) {
    mon_log(MON_LOG_GENERAL, "xvexal=%s\n", x);
    // strchr also finds the terminating zero, so the second test is what sends an empty value to
    // 'v'. "cga" gives 'c', while "1" and "" both give 'v'.
    return strchr("hcmv", x[0]) && x[0] ? x[0] : 'v';
  }
  if (sess.use_x_display || read_display_override() == 'x') return 'v';
  return 0;
}

void set_screen_kind(char vispane_kind) {
  // 'n' means that no kind is chosen yet; a kind set earlier wins over the X display kind.
  if (sess.screen != 'n') {
    mon_log(MON_LOG_GENERAL, "screen='%c'\n", sess.screen);
  } else if (sess.no_display || !vispane_kind) {
    // A text terminal with no configured kind gets the monochrome screen,
    // as a session without a display program does.
    sess.screen = 'm';
    mon_log(MON_LOG_GENERAL, "default behaved screen='m'\n");
  } else {
    sess.screen = vispane_kind;
    mon_log(MON_LOG_GENERAL, "screen='%c'\n", sess.screen);
  }
}

void set_display_kind() {
  sess.vispane_kind = get_vispane_kind();
  mon_log(MON_LOG_GENERAL, "vispane_running=%c\n", sess.vispane_kind);
  set_screen_kind(sess.vispane_kind);
}

void check_background(char vispane_kind) {
  if (sess.no_display || mon.foreground || vispane_kind) return;
  if (!isatty(0) && !isatty(1)) return;
  printmsg(sess.no_command ? "NO_BG_DOS" : "NO_BG_CMD", PM_FATAL, stderr, nullptr);
}

int becomedos() {
  if (seteuid(mon.saved_euid) != 0) mon_log(MON_LOG_GENERAL, "becomedos: seteuid errno=%d\n", errno);
  int ret = makevmsvr(uint32_t(sess.no_display), uint32_t(launch.slot), 1);
  // Saved at once, because the seteuid that follows can overwrite the errno of makevmsvr.
  int err = errno;
  // The raised effective user id is held for makevmsvr alone; a session that cannot give it back
  // must not go on.
  if (seteuid(mon.real_uid) != 0) _exit(PM_EXIT_FATAL);
  if (ret < 0) {
    if (err == EPERM) printmsg("IMPROPER_INSTL", PM_FATAL, stderr, nullptr);
    printmsg("VMSVR_FAIL", PM_FATAL, stderr, "%d", err);
  }
  mon_log(MON_LOG_GENERAL, "becomedos: v_addr=makevmsvr=0x%x=%d\n", unsigned(ret), ret);
  return ret;
}

void auto_background(char vispane_kind) {
  if (!vispane_kind || sess.no_display || !mon.foreground) return;
  const char *v = getVexalEnv("VEXAL_AUTOBACKGROUND");
  // Unset counts as yes; a value other than "on" or "yes" keeps the session in the foreground.
  if (v && strcmp(v, "on") != 0 && strcmp(v, "yes") != 0) return;
  // The parent leaves by _exit, which writes no stdio buffers, so pending output goes out first.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return;
  if (pid > 0) _exit(0);
  signal(SIGINT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  mon.foreground = 0;
  // The child is the monitor from here on, so the recorded pid must be its own and not that of the
  // parent.
  mon.srv_pid = getpid();
}

void dosexec() {
  launch.slot = get_session_slot();
  launch.display_override = read_display_override();
  launch.keyboard_override = read_keyboard_override();
  char kind = sess.vispane_kind;
  // Detaching comes before the VM server, the image and monitor_pid, so that they are made by the
  // process that goes on.
  auto_background(kind);
  launch.swap_path = make_swap_file(SWAP_PATH_MAX);
  check_background(kind);
  becomedos();
  program_paths();
  if (sess.no_display && sess.screen != 'v') {
    if (int page = japanese_non_vga()) mon_log(MON_LOG_GENERAL, "codepage now %d\n", page);
  }
  const char *bootvdisk = nullptr;
  if (sess.screen == 'v' && !dos_image_off()) {
    bootvdisk = getVexalEnv("DOS_BOOTVDISK");
    if (bootvdisk) {
      opt('l').flag = '-';
      // Raises a small guest only: 640 becomes 2048 and 4096 stays. It must happen before the
      // memory image is created.
      if (get_dosmemsize_k() < 2048) set_dosmemsize_k(2048);
    }
  }
  creat_memimg(&session_memimg);
  setup_image(&launch.image);
  map_memimg_wrap(&session_memimg);
  get_start_record(launch.image, &launch.start);
  check_image_type(launch.image, launch.start.type);
  hma_load_image(launch.image);
  umb_load_images(launch.image);
  mem_load_images(launch.image);
  // The communication area is written after the images are loaded, so that loading cannot
  // overwrite it.
  put_word(DOS_DEVICE_WORD, 0);
  if (bootvdisk) init_boot_dev(bootvdisk);
  guest_mem[DOS_SHARE_LETTER] = uint8_t(drives_loc.sdos_letter);

  launch.monitor_pid = getpid();
  struct sigaction ignore = {}, old_int = {}, old_quit = {};
  ignore.sa_handler = SIG_IGN;
  // Ignored before the fork, so the child starts with both ignored too; start_parent receives the
  // old actions.
  sigaction(SIGINT, &ignore, &old_int);
  sigaction(SIGQUIT, &ignore, &old_quit);
  mon_log(MON_LOG_GENERAL, "SIGINT=%x SIGQUIT=%x\n", unsigned(uintptr_t(old_int.sa_handler)),
          unsigned(uintptr_t(old_quit.sa_handler)));
  mon_log(MON_LOG_GENERAL, "dosexec(%d) about to fork\n", int(launch.monitor_pid));
  // Text still buffered at the fork would be written by both processes.
  if (logFile) fflush(logFile);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) vm_process();
  if (pid < 0) printmsg("FORK_FAIL", PM_FATAL, stderr, "%d", errno);
  launch.vm_pid = pid;
  if (child_gone(pid)) {
    mon_log(~0u, "Do silent fail\n");
    end_dos_session(EXIT_NUM_ERROR);
  }
  start_parent(sess.vispane_kind, old_int, old_quit);
}
