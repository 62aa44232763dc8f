/*
 * Recognises the system.ini of a Windows 95 set-up directory and, when an environment setting is
 * on, adapts that set-up to the supplied display driver. Lines are appended to the ini first, and
 * the driver is copied beside it only if that succeeded. Failures are logged and not reported to
 * the caller.
 */
#include "win95_hook.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/mon_state.h"
#include "vxlenv.h"

namespace {

constexpr char SETUP_INI[] = "wininst0.400/system.ini";
constexpr size_t SETUP_DIR_MIN = 14;  // characters before the last component
constexpr size_t PATH_MAX_LEN = 1024;
constexpr size_t DRIVER_NAME_ROOM = 18;
constexpr size_t INI_NAME_MIN = 6;
constexpr size_t CHUNK = 4096;

// Appends the whole of from to the open descriptor out; false after logging.
bool copy_into(const std::string &from, int out, const char *out_name) {
  // The caller keeps ownership of out. An empty source counts as success, and a failure midway
  // leaves the chunks already written in place.
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    mon_log(MON_LOG_GENERAL, "hack_win95_install couldn't open %s for reading, errno %d\n", from.c_str(), errno);
    return false;
  }
  char buf[CHUNK];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      mon_log(MON_LOG_GENERAL, "hack_win95_install read failed on %s, errno %d\n", from.c_str(), errno);
      ok = false;
      break;
    }
    ssize_t w = write(out, buf, size_t(n));
    if (w < 0) {
      mon_log(MON_LOG_GENERAL, "hack_win95_install write failed on %s, errno %d\n", out_name, errno);
      ok = false;
      break;
    }
    // A short write is treated as a failure; the remainder is not retried.
    if (w != n) {
      mon_log(MON_LOG_GENERAL, "hack_win95_install short write failed on %s, expected %d, got %d\n", out_name,
              int(n), int(w));
      ok = false;
      break;
    }
  }
  close(in);
  return ok;
}

}  // namespace

bool is_win95_setup_ini(const char *path) {
  size_t len = strlen(path), tail = sizeof SETUP_INI - 1;
  if (len < tail || strcmp(path + len - tail, SETUP_INI) != 0) return false;
  const char *last = strrchr(path, '/');
  // The directory name takes 12 characters, so at least two must precede it:
  // "/c/wininst0.400/system.ini" has its last slash at 15 and passes, "/wininst0.400/system.ini"
  // at 13 does not.
  return static_cast<size_t>(last - path) >= SETUP_DIR_MIN;
}

void hack_win95_install(const char *ini) {
  const char *on = getVexalEnv("VEXAL_REDIRECT_VGADRV");
  if (on == nullptr || strcmp(on, "on") != 0) return;
  mon_log(MON_LOG_GENERAL, "hack_win95_install(%s)\n", ini);
  // With 18 characters reserved for the driver names, staticvexal may have at most 1006.
  if (mon.staticvexal.size() + DRIVER_NAME_ROOM > PATH_MAX_LEN) {
    mon_log(MON_LOG_GENERAL, "hack_win95_install staticvexal_path too long %d\n", int(mon.staticvexal.size()));
    return;
  }
  if (strlen(ini) > PATH_MAX_LEN) {
    mon_log(MON_LOG_GENERAL, "hack_win95_install ini_filename too long %d\n", int(strlen(ini)));
    return;
  }
  // Without O_CREAT a missing ini is an error, and O_APPEND keeps its present content.
  int out = open(ini, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (out < 0) {
    mon_log(MON_LOG_GENERAL, "hack_win95_install couldn't open %s, errno %d\n", ini, errno);
    return;
  }
  bool ok = copy_into(mon.staticvexal + "/windrv/f/vw.ver", out, ini);
  close(out);
  if (!ok) return;
  const char *slash = strrchr(ini, '/');
  if (slash == nullptr || strlen(slash + 1) <= INI_NAME_MIN) {
    mon_log(MON_LOG_GENERAL, "hack_win95_install bad ini path? %s\n", ini);
    return;
  }
  std::string driver = std::string(ini, size_t(slash - ini)) + "/vga.drv";
  out = open(driver.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out < 0) {
    mon_log(MON_LOG_GENERAL, "hack_win95_install couldn't create %s, errno %d\n", driver.c_str(), errno);
    return;
  }
  copy_into(mon.staticvexal + "/windrv/f/vw.drv", out, driver.c_str());
  close(out);
}
