/*
 * Decides whether a session may start and ends the run with a fatal message when it may not.
 * check_install looks for the markers of a running installation, then for the shell file of DOS,
 * and for a Windows start also for layout.inf. When DOS or Windows is missing, a start_setup
 * function may first replace the process with the configuration program. If that function returns,
 * the fatal message follows.
 */
#include "install_check.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "config/drive_paths.h"
#include "config/options.h"
#include "core/mon_state.h"
#include "printmsg.h"
#include "vxlenv.h"
#include "vxllog.h"

// check_install addresses the entries by index: 0 and 2 report a run, and 1 and 3 choose the
// wording for the entry before them. A new order needs new indices there.
const InstallMarker install_markers[4] = {
    {"/doing_dosinst", "a DOS installation is running"},
    {"/auto_dosinst", "that installation runs unattended"},
    {"/doing_ilvarek", "DOS images are being made"},
    {"/auto_ilvarek", "that run is unattended"},
};

namespace {
// Privileges go before the exec, so the new program does not inherit them. execl returns only on
// failure, and the caller then goes on to its own fatal message.
void exec_orlamo_real(const char *what) {
  release_privs(RELEASE_PRIVS_FOREVER);
  execl(ORLAMO_PATH, "orlamo", "-a", what, static_cast<char *>(nullptr));
  debug_printf("exec %s failed, errno %d\n", ORLAMO_PATH, errno);
}

bool marker(int i) {
  struct stat st;
  return stat((mon.varvexal + install_markers[i].name).c_str(), &st) == 0;
}

// A set file of the DOS installation sources: digits, then one of the names.
bool is_source_set(const char *name) {
  // At least one digit is required: "12ms70cd.set" matches, "ms70cd.set" and "x12ms70cd.set" do
  // not.
  if (!isdigit(static_cast<unsigned char>(name[0]))) return false;
  while (isdigit(static_cast<unsigned char>(*name))) ++name;
  return strcmp(name, "ms7cd.set") == 0 || strcmp(name, "ms70cd.set") == 0 || strcmp(name, "ms71cd.set") == 0;
}
}  // namespace

void (*exec_orlamo)(const char *) = exec_orlamo_real;

void start_setup_dos() {
  if (!sess.use_x_display) return;
  if (mon.real_uid != 0) {
    const char *first = getVexalEnv("VEXAL_FIRST_USER_DOSINST");
    if (!first || strcmp(first, "on") != 0) return;
    // A directory that cannot be opened counts as one without sources, so the hand-over goes
    // ahead.
    if (DIR *dir = opendir((mon.varvexal + "/dosi").c_str())) {
      bool sources = false;
      while (struct dirent *e = readdir(dir)) sources = sources || is_source_set(e->d_name);
      closedir(dir);
      if (sources) return;
    }
  }
  exec_orlamo("dos");
}

void start_setup_win() {
  if (sess.use_x_display) exec_orlamo("win");
}

void check_install() {
  bool no_image = opt_minus('l');
  // Any value of VEXAL_FORCEOKTORUN skips the marker checks, even "0".
  if (mon.varvexal.size() < 81 && !no_image && !getVexalEnv("VEXAL_FORCEOKTORUN")) {
    if (marker(0)) printmsg(marker(1) ? "DOS_INST_AUTO" : "DOS_INST_WAIT", PM_FATAL, stderr, nullptr);
    if (marker(2)) printmsg(marker(3) ? "DOS_ILVAREK_AUTO" : "DOS_ILVAREK_WAIT", PM_FATAL, stderr, nullptr);
  }
  struct stat st;
  if (!no_image && stat(shared_shell_file().c_str(), &st) != 0) {
    start_setup_dos();
    printmsg("NO_DOS", PM_FATAL, stderr, nullptr);
  }
  if (sess.use_win != 2) return;
  if (mon.real_uid == 0) printmsg("NO_ROOT_WIN", PM_FATAL, stderr, nullptr);
  std::string dir = windows_dir(sess.config);
  if (!dir.empty()) {
    std::string layout = dir + "/inf/layout.inf";
    if (stat(layout.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      mon_log(MON_LOG_GENERAL, "stat %s mode=%o\n", layout.c_str(), unsigned(st.st_mode));
      return;
    }
    mon_log(MON_LOG_GENERAL, "stat %s errno=%d\n", layout.c_str(), errno);
  }
  start_setup_win();
  printmsg("NO_WIN", PM_FATAL, stderr, nullptr);
}
