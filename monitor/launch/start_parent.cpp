/*
 * Takes the monitor from the fork of the virtual machine process to a session whose screen and
 * keyboard are served. start_parent gives up the privileges, waits for the start handshake and
 * then goes one of three ways: nodes without a display program, the X display program, or crt and
 * keyterm on a text terminal. The children's pids land in mon, where wait_vispane looks for the
 * display program. The display node kept for that program is used and closed through two small
 * functions that do nothing while there is none.
 */
#include "start_parent.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "config/drive_paths.h"
#include "core/mon_state.h"
#include "devices/attach.h"
#include "devices/dev_nodes.h"
#include "devices/vdev_init.h"
#include "dosexec.h"
#include "guest_server.h"
#include "printmsg.h"
#include "service_procs.h"
#include "sysdev.h"
#include "terminal/term_modes.h"
#include "terminal/tty_attrs.h"
#include "termsetup.h"
#include "transport/packets.h"
#include "vexalconfig.h"
#include "vm_process.h"
#include "vxlenv.h"
#include "vxllog.h"

namespace {
// The descriptor that the console probe asks.
int probe_fd() { return mon.foreground ? 0 : 1; }

void restore_interrupt_keys(const struct sigaction &old_int, const struct sigaction &old_quit) {
  sigaction(SIGINT, &old_int, nullptr);
  sigaction(SIGQUIT, &old_quit, nullptr);
}

void under_x(int mode) {
  std::string vpath, hpath;
  int mouse = init_mouse(true, launch.slot, mouse_attach, &vpath, &hpath);
  // A 0 from init_mouse means that there is no mouse. Mode 1 only warns, and the display program
  // still starts, with 0 as its mouse descriptor.
  if (mouse == 0 && mode < 2 && !sess.ignore_dev_errors) {
    mon_log(MON_LOG_GENERAL, "init_mouse failed\n");
    report_attach_fail(mouse_attach, mode);
  }
  vispane_start(launch.slot, &mon.display_pid, program_paths().vispane, sess.screen, mouse, hpath, VDSP_NODE_BASE,
                VKBD_NODE_BASE);
  // The descriptor has been handed to vispane_start; the monitor gives up its own copy.
  if (mouse > 0) close(mouse);
}

// The terminal type and its capabilities are checked before init_tty, so an unsuitable terminal
// ends the monitor ahead of that step. sc_attach answers 0 on every path, so crt and keyterm are
// both started here.
void on_terminal(int mode) {
  init_tty_attrs();
  const char *term = nullptr;
  int rc = setup_term(&term);
  if (rc == 1) printmsg("ENV_NOTSET", PM_FATAL, stderr, "%s", "TERM");
  if (rc != 0) printmsg("TERM_ERR", PM_FATAL, stderr, "%s", term ? term : "");
  const char *kbd = ascii_or_scancode();
  term_modes.kbd_mode = kbd[0];
  int screen_attached = launch.display_override == 'c' ? 0 : sc_attach(launch.slot, VDSP_NODE_BASE, sess.screen);
  int kb_attached = 0;
  mon_log(MON_LOG_GENERAL, "sc_attached=%x kb_attached=%x\n", unsigned(screen_attached), unsigned(kb_attached));
  int scroll = 0;
  if (!screen_attached && check_term_caps(&scroll) != 0) printmsg("TERM_CAP", PM_FATAL, stderr, nullptr);
  if (init_tty() != 0) printmsg("INIT_FAIL", PM_FATAL, stderr, "%s", tty_attrs.fd == 0 ? "stdin" : "stdout");
  // crt goes first because keyterm's command line carries its pid, taken from mon.display_pid.
  if (!screen_attached) crt_start(launch.slot, VDSP_NODE_BASE, &mon.display_pid, program_paths().crt, sess.screen);
  if (!kb_attached)
    keyterm_start(launch.slot, VKBD_NODE_BASE, &mon.keyterm_pid, program_paths().keyterm, mon.foreground,
                  mon.display_pid, term_modes.kbd_mode);
  std::string vpath, hpath;
  if (init_mouse(false, launch.slot, mouse_attach, &vpath, &hpath) == 0 && mode < 2)
    report_attach_fail(mouse_attach, mode);
}
}  // namespace

// The letter counts only between two commas, and a is looked for before w and g. "mouse,g,x" gives
// 2, "mouse,g" gives 1, and a blank or null assignment gives 2.
int mouse_fail_mode(const char *mouse_assignment) {
  std::string m = mouse_assignment ? mouse_assignment : "";
  if (m.find(",a,") != std::string::npos) return 0;
  if (m.find(",w,") != std::string::npos) return 1;
  if (m.find(",g,") != std::string::npos) return 2;
  // No mouse asked for: nothing to report; one without a mode only warns.
  return m.find_first_not_of(' ') == std::string::npos ? 2 : 1;
}

// Cuts two words out of the text: "mouse,w,TOKEN1=/dev/m;x" yields the token "/dev/m" and the name
// "mouse". Without TOKEN1= the whole text serves as the token.
void report_attach_fail(const std::string &text, int mode) {
  if (mode == 2) return;
  std::string token = text;
  size_t tok = text.find("TOKEN1=");
  if (tok != std::string::npos) {
    token = text.substr(tok + 7);
    token = token.substr(0, token.find_first_of(",;"));
  }
  std::string what = text.substr(0, text.find(','));
  while (!what.empty() && what[0] == ' ') what.erase(0, 1);
  if (mode == 0) printmsg("IA_FAIL", PM_FATAL, stderr, "%s%s", token.c_str(), what.c_str());
  printmsg("IA_FAIL_W", 0, stderr, "%s%s", token.c_str(), what.c_str());
}

int sc_attach(int slot, const std::string &display_node, char screen) {
  int fd = probe_fd();
  mon_log(MON_LOG_GENERAL, "sc_attach(%x %s %x %c)\n", unsigned(slot), display_node.c_str(), unsigned(fd), screen);
  ppi_record rec = {};
  int ret = node_ioctl(fd, GETPPIFUNC, &rec);
  if (ret < 0) {
    mon_log(MON_LOG_GENERAL, "sc_attach GETPPIFUNC err=%d ret=%d\n", errno, ret);
    return 0;
  }
  mon_log(MON_LOG_GENERAL, "ppistruct magic=%x func=%x data=%x\n", rec.magic, rec.function, rec.data);
  if (rec.magic != PPI_MAGIC) return 0;
  // The terminal driver answers, but its console set-up always declines: the
  // display node is opened and given back.
  for (int n = 0; n < NODE_NUMBERS; ++n) {
    std::string name = display_node + std::to_string(n);
    int node = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (node >= 0) {
      mon_log(MON_LOG_GENERAL, "vtsc_init failed\n");
      close(node);
      return 0;
    }
    // EACCES is the answer of a node that another session holds, so the next number is tried; any
    // other error ends the search.
    if (errno != EACCES) break;
  }
  mon_log(MON_LOG_GENERAL, "can't open any %s\n", display_node.c_str());
  return 0;
}

void wait_vispane() {
  if (!(mon.display_pid > 0 && sess.vispane_kind)) return;
  mon_log(MON_LOG_GENERAL, "About to wait for vispane\n");
  if (logFile) fflush(logFile);
  if (waitsync(launch.slot, SYNC_VISPANE_READY) < 0)
    printmsg("INTERNAL_ERR", PM_FATAL, stderr, "%s%d", "waitsync", errno);
}

void screen_switch_done() {
  if (vispane_display_fd < 0) return;
  if (node_ioctl(vispane_display_fd, SCRN_SW_DONE, nullptr) < 0)
    mon_log(MON_LOG_GENERAL, "SCRN_SW_DONE fail %d %d\n", vispane_display_fd, errno);
}

void close_kept_display() {
  if (vispane_display_fd < 0) return;
  close(vispane_display_fd);
  // Back to -1, so that a second call cannot close a descriptor number reused since, and
  // screen_switch_done stays quiet.
  vispane_display_fd = -1;
}

void start_parent(char vispane_kind, const struct sigaction &old_int, const struct sigaction &old_quit) {
  mon_log(MON_LOG_GENERAL, "\n---start_parent---\n");
  mon.vm_pid = launch.vm_pid;
  // From here the monitor never has its set-uid identity again.
  release_privs(RELEASE_PRIVS_FOREVER);
  // No program is started until this handshake is through. A failure with SYNC_FAILURE_SHOWN set
  // ends the monitor with 1 and without a second message.
  int sync = waitsync(launch.slot, SYNC_VM_STARTED);
  if (sync < 0) printmsg("INTERNAL_ERR", PM_FATAL, stderr, "%s%d", "waitsync", errno);
  if (sync & SYNC_START_FAILED) {
    if (sync & SYNC_FAILURE_SHOWN) {
      sovan_done();
      exit(1);
    }
    printmsg("INTERNAL_ERR", PM_FATAL, stderr, "%s", "vminit");
  }
  mon_log(MON_LOG_GENERAL, "dosexec: running as parent --\n");
  ztp_init(launch.slot);
  server_slot = launch.slot;
  mon.display_pid = mon.keyterm_pid = 0;
  // This way has no audio server, mouse or display program. If 't' asks for keyterm, it gets 0 as
  // crt's pid and mode 'a'. Only here does start_parent put the caller's SIGINT and SIGQUIT
  // actions back.
  if (sess.no_display) {
    attach_display_node(launch.slot, VDSP_NODE_BASE, sess.screen);
    if (launch.keyboard_override == 't')
      keyterm_start(launch.slot, VKBD_NODE_BASE, &mon.keyterm_pid, program_paths().keyterm, mon.foreground, 0, 'a');
    else
      b_kb_init(launch.slot, VKBD_NODE_BASE);
    restore_interrupt_keys(old_int, old_quit);
    return;
  }
  // A session without a configuration is treated like a DOS session and gets no audio server.
  if (sess.config && sess.config->session != CFG_SESSION_DOS) soundhub_start(launch.slot);
  mon_log(MON_LOG_GENERAL, "crtoverride=%c keytermovrride=%c vispaneovr=%s\n", launch.display_override ? launch.display_override : ' ',
          launch.keyboard_override ? launch.keyboard_override : ' ', vispane_kind ? "true" : "false");
  int mode = mouse_fail_mode(mouse_attach);
  if (vispane_kind)
    under_x(mode);
  else
    on_terminal(mode);
}
