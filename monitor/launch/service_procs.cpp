/*
 * Starts the monitor's helper programs and ties the session's display and keyboard nodes to its
 * slot. The crt, keyterm and vispane starters follow one path: open the node, send DINIT, build
 * the argument vector, and let spawn_program fork and execute it. Failure there is fatal, while
 * soundhub may be missing and the session goes on. The memory image must exist first, since its
 * descriptor is handed to crt, vispane and soundhub. crt starts before keyterm when both are used,
 * because keyterm is given crt's pid.
 */
#include "service_procs.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "config/options.h"
#include "config/session_config.h"
#include "core/mon_state.h"
#include "core/proc_fatal.h"
#include "devices/dev_nodes.h"
#include "memory/memimg.h"
#include "printmsg.h"
#include "session_exit.h"
#include "terminal/crt_sem.h"
#include "vexalconfig.h"
#include "vxlenv.h"
#include "vxllog.h"

// Set once keyterm has started; the monitor keeps this descriptor open, and it is -1 until then.
int keyterm_keyboard_fd = -1;
// The display node that vispane_start leaves open in the monitor, -1 before that.
int vispane_display_fd = -1;

namespace {
// Lower case without a prefix: 0xA0000 becomes "a0000". A caller that needs "0x" adds it.
std::string hex(uint32_t v) {
  char buf[16];
  snprintf(buf, sizeof buf, "%x", unsigned(v));
  return buf;
}
std::string dec(long v) { return std::to_string(v); }

void log_args(const char *format_prefix, const ArgVector &argv) {
  std::string line = "(";
  for (size_t i = 0; i < argv.size(); ++i) line += (i ? " " : "") + argv[i];
  mon_log(MON_LOG_GENERAL, "%s%s)\n", format_prefix, line.c_str());
}

// Fields other than slot and word1 go out as zero.
dinit_req dinit_of(int slot, uint32_t word) {
  dinit_req req = {};
  req.slot = uint32_t(slot);
  req.word1 = word;
  return req;
}

void clear_cloexec(int fd) {
  // A negative descriptor is skipped, so a caller may list one that is not open.
  if (fd >= 0) fcntl(fd, F_SETFD, 0);
}
}  // namespace

// An unknown letter counts as monochrome, as in screen_kind_name; the two must agree, since the
// node gets this word and the program gets the name. crt_start and vispane_start add their reader
// constant to it, attach_display_node sends it bare.
uint32_t display_word(char screen) {
  switch (screen) {
    case 'h': return 0x2000000;
    case 'c': return 0x4000000;
    case 'v': return 0x10000000;
    default: return 0x1000000;
  }
}

const char *screen_kind_name(char screen) {
  switch (screen) {
    case 'h': return "herc";
    case 'c': return "cga";
    case 'v': return "vga";
    default: return "mono";
  }
}

ArgVector crt_args(const std::string &path, int memimg_fd, int display_fd, char screen) {
  return {path, dec(memimg_fd), dec(display_fd), screen_kind_name(screen)};
}

ArgVector keyterm_args(const std::string &path, int slot, int keyboard_fd, pid_t crt_pid, char mode) {
  // The mode letter travels as a one-character argument: 't' becomes "t".
  return {path, dec(slot), dec(keyboard_fd), dec(crt_pid), std::string(1, mode)};
}

ArgVector vispane_args(const std::string &path, int slot, int display_fd, int keyboard_fd, char screen, int mouse_fd,
                       const std::string &mouse_dev, pid_t monitor) {
  const memimg &m = session_memimg;
  const VexalConfig *c = sess.config;
  // The z option wins in either direction; the configuration counts only when the option is not
  // given, and a session without a configuration is not zoomed.
  bool zoomed = opt_plus('z') ? true : opt_minus('z') ? false : c && c->startzoomed == 1;
  // The save area needs both an offset and a size.
  bool save = m.vsave_off != MEMIMG_NO_AREA && m.vsave_size != 0;
  // The list has twenty entries in a fixed order. Without a save area its four places are still
  // filled, with "-1" and three zeros, so the monitor's pid stays last. Offsets, view addresses
  // and the save size are hexadecimal without a prefix; descriptors, slot, pid and the kilobyte
  // count are decimal.
  return {path,
          dec(slot),
          dec(display_fd),
          dec(keyboard_fd),
          screen_kind_name(screen),
          dec(mouse_fd),
          mouse_dev,
          sess.use_win == 2 ? "win" : "dos",
          sess.config_name,
          hex(m.winbuf_off),
          hex(uint32_t(MEMIMG_VIEW) + m.winbuf_off),
          dec(long(m.winbuf_kb)),
          zoomed ? "startzoomed" : "dontstartzoomed",
          dec(int(m.fd)),
          "a0000",
          save ? dec(int(m.fd)) : "-1",
          save ? hex(uint32_t(MEMIMG_VIEW) + m.vsave_off) : "0",
          save ? hex(m.vsave_size) : "0",
          save ? hex(m.vsave_off) : "0",
          dec(monitor)};
}

std::string soundhub_path() { return mon.staticvexal + "/soundhub"; }

ArgVector soundhub_args(int slot) {
  // argv[0] is the bare name, so this vector does not suit spawn_program, which executes argv[0].
  // Numbers carry "0x": slot 3 is "0x3" and 2048 K is "0x200000".
  return {"soundhub", "0x" + hex(uint32_t(slot)), "0x" + hex(session_memimg.fd),
          "0x" + hex(uint32_t(get_dosmemsize_k()) * 1024)};
}

bool child_gone(pid_t pid) {
  int status;
  pid_t r = waitpid(pid, &status, WNOHANG);
  // The call does not wait: 0 means still running. A child that has just ended is reaped here and
  // its status dropped; ECHILD means that it was reaped elsewhere, which counts as gone too.
  return r == pid || (r < 0 && errno == ECHILD);
}

// Returns in the parent only, with the pid of a child that had not ended yet. argv[0] must be a
// path, as execv does not search PATH.
pid_t spawn_program(const ArgVector &argv, std::initializer_list<int> keep) {
  const std::string &path = argv[0];
  if (logFile) fflush(logFile);
  // Buffered text would otherwise be written once by each process.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    become_monitor_child();
    release_privs(RELEASE_PRIVS_CHILD);
    // Done in the child, whose descriptor table is its own, so the flags in the monitor do not
    // change and later children do not inherit these descriptors by accident.
    for (int fd : keep) clear_cloexec(fd);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(path.c_str(), args.data());
    // Taken before logging, which may change errno.
    int err = errno;
    mon_log(MON_LOG_GENERAL, "Exec %s failed, errno=%d\n", path.c_str(), err);
    mon_fatal("EXEC_FAILED", "%s%d", path.c_str(), err);
  }
  if (pid < 0) {
    int err = errno;
    mon_log(MON_LOG_GENERAL, "Fork failed, errno=%d\n", err);
    printmsg("FORK_EXEC_FAIL", PM_FATAL, stderr, "%d%s", err, path.c_str());
  }
  // Catches a program that has ended by now; one that dies later is not noticed here.
  if (child_gone(pid)) {
    mon_log(MON_LOG_GENERAL, "Necessary child %d died. Exiting.\n", int(pid));
    printmsg("PROC_EXIT", PM_FATAL, stderr, "%s", path.c_str());
  }
  return pid;
}

void crt_start(int slot, const std::string &display_node, pid_t *crt_pid, const std::string &crt_path, char screen) {
  mon_log(MON_LOG_GENERAL, "crt_start(%x %s * %s %c)\n", unsigned(slot), display_node.c_str(), crt_path.c_str(),
          screen);
  std::string node;
  int fd = open_session_node(display_node.c_str(), O_RDONLY, &node);
  // The reader constant added to the display word tells this DINIT from the one vispane_start
  // sends.
  if (send_dinit(fd, dinit_of(slot, display_word(screen) + DSP_READER_CRT)) != 0) {
    mon_log(MON_LOG_GENERAL, "DINIT failed err=%d\n", errno);
    close(fd);
    printmsg("INIT_FAIL", PM_FATAL, stderr, "%s", node.c_str());
  }
  if (session_memimg.fd == MEMIMG_NO_AREA) {
    ScreenLengths len = screen_lengths(screen);
    printmsg("SHM_FAILED", PM_FATAL, stderr, "%d%x%x", errno, 0xA0000u + len.win_off, len.win_len);
  }
  // Comes before the fork, so that the semaphore is there when crt begins to run.
  crt_sem_create();
  ArgVector argv = crt_args(crt_path, int(session_memimg.fd), fd, screen);
  log_args("", argv);
  *crt_pid = spawn_program(argv, {int(session_memimg.fd), fd});
  // crt holds its own copy after the fork, so the monitor has no more need of this one.
  close(fd);
  mon_log(MON_LOG_GENERAL, "Forked crt, pid = %d\n", int(*crt_pid));
}

void keyterm_start(int slot, const std::string &keyboard_node, pid_t *keyterm_pid, const std::string &keyterm_path,
                   int foreground, pid_t crt_pid, char mode) {
  mon_log(MON_LOG_GENERAL, "keyterm_start(%x %s * %s %x %x %c)\n", unsigned(slot), keyboard_node.c_str(),
          keyterm_path.c_str(), unsigned(foreground), unsigned(crt_pid), mode);
  std::string node;
  int fd = open_session_node(keyboard_node.c_str(), O_RDWR, &node);
  if (send_dinit(fd, dinit_of(slot, 0)) != 0) {
    mon_log(MON_LOG_GENERAL, "keyterm_start:%s DINIT failed err=%d\n", node.c_str(), errno);
    close(fd);
    printmsg("INIT_FAIL", PM_FATAL, stderr, "%s", node.c_str());
  }
  ArgVector argv = keyterm_args(keyterm_path, slot, fd, crt_pid, mode);
  log_args("", argv);
  *keyterm_pid = spawn_program(argv, {fd});
  // Unlike crt_start, the monitor does not close its copy but keeps it here.
  keyterm_keyboard_fd = fd;
  mon_log(MON_LOG_GENERAL, "Forked keyterm, pid = %d\n", int(*keyterm_pid));
}

// Both nodes must accept their DINIT before the program is started, display first. Afterwards the
// keyboard descriptor is closed in the monitor and the display descriptor is kept.
void vispane_start(int slot, pid_t *display_pid, const std::string &vispane_path, char screen, int mouse_fd,
                   const std::string &mouse_dev, const std::string &display_node, const std::string &keyboard_node) {
  std::string dnode, knode;
  int dfd = open_session_node(display_node.c_str(), O_RDONLY, &dnode);
  mon_log(MON_LOG_GENERAL, "Opened %s %d\n", dnode.c_str(), dfd);
  if (logFile) fflush(logFile);
  if (send_dinit(dfd, dinit_of(slot, display_word(screen) + DSP_READER_VISPANE)) != 0) {
    // Saved because the log call and close can both change errno before the message is printed.
    int err = errno;
    mon_log(MON_LOG_GENERAL, "DINIT failed %s err=%d\n", dnode.c_str(), err);
    close(dfd);
    printmsg("INIT_FAIL", PM_FATAL, stderr, "%s%d", dnode.c_str(), err);
  }
  ScreenLengths len = screen_lengths(screen);
  mon_log(MON_LOG_GENERAL, "scrnOff=%x, scrnLen=%x saveLen=%x\n", len.win_off, len.win_len, len.save_len);
  int kfd = open_session_node(keyboard_node.c_str(), O_WRONLY, &knode);
  if (send_dinit(kfd, dinit_of(slot, 0)) != 0) {
    int err = errno;
    mon_log(MON_LOG_GENERAL, "DINIT failed %s err=%d\n", knode.c_str(), err);
    close(kfd);
    printmsg("INIT_FAIL", PM_FATAL, stderr, "%s%d", knode.c_str(), err);
  }
  ArgVector argv = vispane_args(vispane_path, slot, dfd, kfd, screen, mouse_fd, mouse_dev, getpid());
  for (size_t i = 0; i < argv.size(); ++i) mon_log(MON_LOG_GENERAL, "vispane arg %d=%s\n", int(i), argv[i].c_str());
  *display_pid = spawn_program(argv, {dfd, kfd, mouse_fd, int(session_memimg.fd)});
  mon_log(MON_LOG_GENERAL, "Forking vispane, pid = %d\n", int(*display_pid));
  // Reached only when the program started, since spawn_program does not return after a failure.
  set_using_vispane(1);
  close(kfd);
  vispane_display_fd = dfd;
}

// Forks by itself instead of using spawn_program, because the path differs from argv[0] and a
// failure here must not end the session.
void soundhub_start(int slot) {
  std::string path = soundhub_path();
  ArgVector argv = soundhub_args(slot);
  int keep = int(session_memimg.fd);
  if (logFile) fflush(logFile);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    become_monitor_child();
    release_privs(RELEASE_PRIVS_CHILD);
    long max = sysconf(_SC_OPEN_MAX);
    // sysconf gives -1 when there is no fixed limit; 64 is used then.
    if (max <= 0) max = 64;
    // Marks descriptors, 0 to 2 included, instead of closing them: the log still works if execv
    // fails, and on success only the memory image stays open. Numbers that are not open just make
    // fcntl fail.
    for (int fd = int(max); fd >= 0; --fd) fcntl(fd, F_SETFD, fd == keep ? 0 : FD_CLOEXEC);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(path.c_str(), args.data());
    mon_log(MON_LOG_GENERAL, "failed to exec %s errno: %d\n", "soundhub", errno);
    // The child must not return into the monitor's code or run its exit handlers.
    _exit(1);
  }
  if (pid < 0) {
    mon_log(MON_LOG_GENERAL, "Fork failed, errno=%d\n", errno);
    return;
  }
  // Stored in the parent after a successful fork only; a failed fork leaves the old value.
  exit_state.audio_pid = pid;
  mon_log(MON_LOG_GENERAL, "Forking audio server, pid = %d\n", int(pid));
}

void attach_display_node(int slot, const std::string &display_node, char screen) {
  // An empty name means that there is no node to attach, which is not an error.
  if (display_node.empty()) return;
  std::string node;
  int fd = open_session_node(display_node.c_str(), O_RDONLY, &node);
  if (send_dinit(fd, dinit_of(slot, display_word(screen))) != 0) {
    mon_log(MON_LOG_GENERAL, "DINIT failed errno=%d\n", errno);
    close(fd);
    printmsg("INIT_FAIL", PM_FATAL, stderr, "%s", node.c_str());
  }
  mon_log(MON_LOG_GENERAL, "Initialized %s\n", node.c_str());
}

// Ties the keyboard node to the slot without starting a program; a DINIT failure is fatal, as it
// is in keyterm_start.
void b_kb_init(int slot, const std::string &keyboard_node) {
  std::string node;
  int fd = open_session_node(keyboard_node.c_str(), O_RDONLY, &node);
  if (send_dinit(fd, dinit_of(slot, 0)) != 0) {
    int err = errno;
    mon_log(MON_LOG_GENERAL, "b_kb_init:%s DINIT fail %d %d\n", node.c_str(), -1, err);
    close(fd);
    printmsg("INIT_FAIL", PM_FATAL, stderr, "%s", node.c_str());
  }
}
