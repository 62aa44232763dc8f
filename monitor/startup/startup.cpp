/*
 * Brings the monitor from its first instruction to the server loop. dos_main gives up the
 * effective user id at once, repairs the standard descriptors, opens the log and fills the shared
 * mon and sess state that the later steps read. It takes the privileges back only around
 * raise_open_limit. The installation is checked before dosexec launches the session, and the
 * locks, caches and descriptor table follow before sovan_server takes over.
 */
#include "startup.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "config/drive_paths.h"
#include "config/drive_table.h"
#include "config/fs_hooks.h"
#include "config/options.h"
#include "config/services.h"
#include "core/mon_state.h"
#include "core/profiling.h"
#include "dossetup/setup_env.h"
#include "end/signals.h"
#include "install_check.h"
#include "io/svcache.h"
#include "io/vdesc_table.h"
#include "launch/dosexec.h"
#include "launch/session_exit.h"
#include "nls.h"
#include "printmsg.h"
#include "request/print_slots.h"
#include "serving/server_loop.h"
#include "session_locks.h"
#include "sysdev.h"
#include "vexalconfig.h"
#include "vxlenv.h"
#include "vxllog.h"

void fix_std_descriptors() {
  // open returns the lowest free descriptor, so going upwards fills the gap just found: with 0 and
  // 2 closed, the first open yields 0 and the second 2.
  for (int fd = 0; fd <= 2; ++fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 && errno == EBADF) open("/dev/null", O_RDWR);
  }
}

namespace {
// A directory setting that names a readable, searchable directory, else the
// built-in default.
std::string checked_dir(const char *value, const char *fallback) {
  // access tests with the real user id, not the effective one. An empty setting counts as unset.
  if (value && *value && access(value, R_OK | X_OK) == 0) return value;
  return fallback;
}

int setting_number(const char *name) {
  const char *value = getVexalEnv(name);
  return value ? atoi(value) : 0;
}
}  // namespace

void setup_directories() {
  mon.varvexal = checked_dir(getVexalEnv("VARVEXAL"), VEXAL_DEFAULT_VARVEXAL);
  mon.staticvexal = checked_dir(mon_trusted_setting("STATICVEXAL"), VEXAL_DEFAULT_STATICVEXAL);
}

int wanted_open_limit() {
  // atoi yields 0 for text, so "text", "0" and "-5" all end at 126, while 200 stays and 100000
  // becomes 1024.
  int n = setting_number("VEXAL_MAXOPEN");
  if (n <= 0) return MON_WANTED_OPEN;
  return n > MON_MAXOPEN_CAP ? MON_MAXOPEN_CAP : n;
}

void raise_open_limit() {
  struct rlimit rl;
  getrlimit(RLIMIT_NOFILE, &rl);
  mon_log(MON_LOG_GENERAL, "rlimit_nofiles cur=%d max=%d\n", int(rl.rlim_cur), int(rl.rlim_max));
  int wanted = wanted_open_limit();
  if (rl.rlim_cur < rlim_t(wanted)) {
    // Both limits are set, so a higher hard limit comes down too: 64/4096 becomes 126/126. Raising
    // a hard limit needs privileges, which is why dos_main regains them for this call.
    struct rlimit want = {rlim_t(wanted), rlim_t(wanted)};
    if (setrlimit(RLIMIT_NOFILE, &want) == 0) {
      mon_log(MON_LOG_GENERAL, "set rlimit_nofiles to %d\n", wanted);
      rl = want;
    } else {
      mon_log(MON_LOG_GENERAL, "setrlimit failed\n");
    }
  }
  maxUDesc = int(rl.rlim_cur);
  mon_log(MON_LOG_GENERAL, "set maxUDesc to %d\n", maxUDesc);
  // The cache is never smaller than the wanted limit: if setrlimit fails at a soft limit of 64,
  // maxUDesc is 64 but vfCacheSize is still 126.
  vfCacheSize = maxUDesc > wanted ? maxUDesc : wanted;
  mon_log(MON_LOG_GENERAL, "set vfCacheSize to %d\n", vfCacheSize);
}

int check_foreground() {
  struct sigaction ignore = {}, old = {};
  ignore.sa_handler = SIG_IGN;
  // The old action is learnt by installing another and putting the old one back at once. Shells
  // without job control start background commands with SIGINT ignored, and that is what the test
  // below relies on.
  sigaction(SIGINT, &ignore, &old);
  sigaction(SIGINT, &old, nullptr);
  mon.foreground = old.sa_handler != SIG_IGN;
  // A background monitor gets its own process group, so signals the terminal sends to the
  // starter's group no longer reach it.
  if (!mon.foreground) setpgid(0, 0);
  return mon.foreground;
}

void read_boot_info() {
  std::string file = codepage_file();
  // The settings library offers no release of a file's cache: it is kept.
  static vexalEnvCache cache = nullptr;
  // The three look-ups share one cache handle, and a name missing from the file leaves its present
  // value alone.
  if (const char *v = getVexalEnvFile("COUNTRY", file.c_str(), &cache)) country = int16_t(atoi(v));
  if (const char *v = getVexalEnvFile("CODEPAGE", file.c_str(), &cache)) set_dos_codepage(v);
  if (const char *v = getVexalEnvFile("WIN_CODESET", file.c_str(), &cache)) set_win_codeset(v);
}

void dos_main(int argc, char **argv, char **envp) {
  mon.real_uid = getuid();
  mon.real_gid = getgid();
  mon.saved_euid = geteuid();
  // seteuid leaves the saved set-user-ID alone, so the privileges can be regained later. If they
  // cannot be dropped, the run ends here.
  if (seteuid(mon.real_uid) != 0) _exit(PM_EXIT_FATAL);
  // Has to precede log_setup: a log file opened while one of 0 to 2 is free could land on that
  // number and receive ordinary output.
  fix_std_descriptors();
  mon.argc = argc;
  mon.argv = argv;
  mon.envp = envp;
  mon.prog = argv[0];
  progName = argv[0];
  log_setup("DOS_LOG", "dos.log", 65535, &logFile, &dbgEnable, dos_log_callback, argv[0]);
  mon_log(MON_LOG_GENERAL, "argc=%d\n", argc);
  mon_log(MON_LOG_GENERAL, "argv=%x *argv=%x\n", unsigned(uintptr_t(argv)), unsigned(uintptr_t(argv[0])));
  for (int i = 0; i < argc; ++i) mon_log(MON_LOG_GENERAL, "argv[%d]=%s\n", i, argv[i]);
  const char *rl_log = getVexalEnv("VEXAL_RLOCK_LOG");
  const char *rl_size = getVexalEnv("VEXAL_RLOCK_MAX_LOG_SIZE");
  mon_log(MON_LOG_GENERAL, "rlLogFile %s, rlMaxLogSize %ld\n", rl_log ? rl_log : "NULL",
          rl_size ? atol(rl_size) : 0L);
  setup_directories();
  cfgUpgradeDropPrivs = 1;
  if (argc > 1 && strcmp(argv[1], "+x") == 0) sess.use_x_display = 1;
  save_argv(argv, argc);
  // The program's own code from its start-up on (main's address may not be taken).
  start_profiling(reinterpret_cast<const void *>(&dos_main));
  mon.dosconfig = getenv("DOSCONFIG");
  if (const char *len = getVexalEnv("VEXAL_MAP_HASH_LEN"))
    mon_log(MON_LOG_GENERAL, "Using hashlen=%d\n", set_map_hash_len(atoi(len)));
  if (const char *cache = getVexalEnv("VEXAL_NAMECACHE"); cache && strcmp(cache, "off") == 0) disable_namecache();
  setup_nls();
  nlstable_init();
  init_xprnmsg(xprn_exit);
  if (seteuid(mon.saved_euid) == 0) {
    raise_open_limit();
    // Going on with the regained privileges is not an option, so a failed drop ends the process.
    if (seteuid(mon.real_uid) != 0) _exit(PM_EXIT_FATAL);
  }
  open_message_file();
  char cwd[4095];
  mon.start_cwd = getcwd(cwd, sizeof cwd) ? cwd : "/";
  mon_log(MON_LOG_GENERAL, "foreground = %x \n", check_foreground());
  setup_signals();
  strncpy(my_cwd, mon.start_cwd.c_str(), MY_CWD_SIZE - 1);
  // Zero stands for no such process. The senders of signals test for a pid above 0, since kill
  // with pid 0 would hit the monitor's own process group.
  mon.vm_pid = mon.display_pid = mon.keyterm_pid = 0;
  reset_opt_table();
  dos_setup_env(argc, argv);
  read_boot_info();
  check_install();
  // The session launch needs a session node of the kernel module.
  if (openSysCall() < 0) printmsg("VEXAL_NL", PM_FATAL, stderr, nullptr);
  dosexec();
  lock_win_session();
  set_rlock_options();
  for (print_slot &slot : print_slots) slot = {-1, nullptr};
  init_svcache();
  vfInit();
  // dos_main is declared noreturn, so this call must not come back.
  sovan_server();
}
