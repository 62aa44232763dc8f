// Process-wide state of the session monitor, set during start-up and read by
// every other part of the monitor.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

struct VexalConfig;

// Log mask bits that the monitor tests.
enum : uint32_t {
  MON_LOG_PACKETS = 0x2,
  MON_LOG_NAMES = 0x8,
  MON_LOG_GENERAL = 0x1000,
  MON_LOG_INITDATA = 0x2000,
  MON_LOG_VDMA = 0x4000,
  MON_LOG_TRANSPORT = 0x8000,
  MON_LOG_DISK = 0x10000000,  // the disk server's diagnostics
  MON_LOG_SNOOZE = 0x20000000,
  MON_LOG_RLOCK = 0x40000000,
};

// Writes a log line when the log is open and one of the mask bits is on.
void mon_log(uint32_t mask, const char *format, ...) __attribute__((format(printf, 2, 3)));

struct MonStartup {
  uid_t saved_euid = 0;  // the set-uid identity
  uid_t real_uid = 0;
  gid_t real_gid = 0;
  int argc = 0;
  char **argv = nullptr;
  char **envp = nullptr;
  const char *prog = "dos";
  std::string varvexal;     // variable-data directory
  std::string staticvexal;  // installed-files directory
  const char *dosconfig = nullptr;  // raw DOSCONFIG
  std::string start_cwd = "/";
  int foreground = 0;
  pid_t srv_pid = 0;
  pid_t vm_pid = 0;
  pid_t display_pid = 0;
  pid_t keyterm_pid = 0;
};
extern MonStartup mon;

// Session state built from the command line and the configuration.
struct MonSession {
  int use_win = 0;          // 0 DOS, 1 "+w", 2 started as win
  int calltype = 0;         // 1 indirect, 2 no command words, 3 command words
  int no_command = 0;       // 1 interactive shell, 2 with a special message
  int no_display = 0;       // "+b"
  int use_x_display = 0;
  int ignore_dev_errors = 0;
  std::string config_given;  // the "-k" value, or the default name
  std::string config_user;
  std::string config_name;
  VexalConfig *config = nullptr;
  int dosmem_k = 1088;
  char screen = 'n';         // display kind letter
  char vispane_kind = 0;     // X display kind, 0 without the X display program
  int floppy_swap = 0;       // A: and B: exchanged
};
extern MonSession sess;

// True while the process runs set-id: the saved effective id is not the real
// one. Settings that choose what runs or what is written with privileges are
// then taken from the defaults file only, never from the environment.
bool mon_privileged();
// A setting through the environment and the defaults file, or through the
// defaults file alone while privileged.
const char *mon_trusted_setting(const char *name);
// The text after `tag` in DOSCONFIG up to the next ':' (or the end); empty when
// DOSCONFIG lacks the tag.
std::string dosconfig_field(const char *tag);
