/*
 * Turns a file kind into a path and keeps it in startupPath, which the other functions work on.
 * createStartupFile creates whatever path was set last, and canEditSystemFile also sets it, so a
 * check changes the current path.
 */
#include "startup_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drive_letters.h"
#include "vxllog.h"
#include "vxlenv.h"

std::string startupPath;

namespace {

std::string inDirectory(const char *directory, const char *name) {
  // An empty string stands for no path; a directory of "/" is refused as well.
  if (!directory || !*directory || (directory[0] == '/' && directory[1] == 0)) return "";
  return std::string(directory) + "/" + name;
}

std::string personalFile(const char *name) {
  const char *drive = personalDrivePath();
  struct stat st;
  if (!drive || stat(drive, &st) != 0 || !S_ISDIR(st.st_mode)) return "";
  return inDirectory(drive, name);
}

}  // namespace

void editStartupFile(int kind, const char *path) {
  switch (kind) {
    case STARTUP_SYSTEM_AUTOEXEC: startupPath = inDirectory(getVexalEnv("VARVEXAL"), "dosroot/autoexec.bat"); break;
    case STARTUP_PERSONAL_AUTOEXEC: startupPath = personalFile("autoexec.bat"); break;
    case STARTUP_SYSTEM_CONFIG: startupPath = inDirectory(getVexalEnv("VARVEXAL"), "dosroot/config.sys"); break;
    case STARTUP_PERSONAL_CONFIG: startupPath = personalFile("config.sys"); break;
    case STARTUP_GIVEN_PATH: startupPath = path ? path : ""; break;
    default:
      if (logFile && dbgEnable) debug_printf("Error in %s at %d:editStartupFile case %d\n", "fileutils.c", __LINE__, kind);
      startupPath.clear();
  }
  // Cleared, not cut, as a shortened path would name another file.
  if (startupPath.size() > STARTUP_PATH_MAX) startupPath.clear();
}

int canEditSystemFile(int kind, int is_root) {
  editStartupFile(kind, nullptr);
  if (startupPath.empty()) return 0;
  struct stat st;
  return is_root || stat(startupPath.c_str(), &st) == 0 ? 1 : 0;
}

int createStartupFile() {
  // umask can be read only by setting it, so the old mask is put back at once. A mask of 022 gives
  // mode 0644.
  mode_t mask = umask(0);
  umask(mask);
  mode_t mode = 0666 & ~mask;
  if (logFile && dbgEnable) debug_printf("CreateFile: %s %o\n", startupPath.c_str(), static_cast<unsigned>(mode));
  int fd = open(startupPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  return close(fd);
}
