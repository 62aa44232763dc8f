// DOS device names in host paths: CON in any directory is the terminal; the
// Windows 95 set-up's SYSTEM.INI is adjusted as it is opened.
#include <cstdio>
#include <cstring>

#include "core/mon_state.h"
#include "dirs/fsdir_monitor.h"
#include "io/fsio_monitor.h"
#include "win95_hook.h"

namespace {

constexpr char TERMINAL[] = "/dev/tty";
char device_name[4];  // the DOS name that fromfunny replaced

}  // namespace

// path is a host path buffer of the file server (NAME_PATH_BUF bytes).
int fromfunny(char *path, int flag, const char *flavour) {
  mon_log(MON_LOG_NAMES, "fromfunny(%s,%d,%s)\n", path, flag, flavour);
  const char *slash = strrchr(path, '/');
  const char *last = slash != nullptr ? slash + 1 : path;
  if (strcmp(last, "CON") != 0 && strcmp(last, "con") != 0) {
    if (sess.vispane_kind && strcmp(flavour, "open") == 0 && is_win95_setup_ini(path)) hack_win95_install(path);
    return 0;
  }
  mon_log(MON_LOG_NAMES, " mapped '%s' ", path);
  snprintf(device_name, sizeof device_name, "CON");
  memcpy(path, TERMINAL, sizeof TERMINAL);
  mon_log(MON_LOG_NAMES, " to '%s'\n", path);
  return 1;
}

void tofunny(char *name) {
  if (device_name[0] == '\0') return;
  mon_log(MON_LOG_NAMES, " unmapped '%s' to '%s'\n", name, device_name);
  memcpy(name, device_name, strlen(device_name) + 1);
}
