// The per-user save file that keeps every message a program printed.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "pm_internal.h"
#include "vxlenv.h"
#include "vxllog.h"

namespace {

// Programs that keep a save file.
constexpr const char *SAVING_PROGRAMS[] = {"dos", "crt", "keyterm", "vispane"};

bool opened_before;

bool keeps_save_file() {
  if (!progName) return false;
  for (const char *p : SAVING_PROGRAMS)
    if (strcmp(progName, p) == 0) return true;
  return false;
}

}  // namespace

FILE *pm_open_save_file() {
  if (!keeps_save_file()) return nullptr;
  std::string path = std::string(get_env_HOME()) + "/.vexal/save_msg." + progName;
  // The first open in a process starts the file afresh; later ones append.
  int flags = O_WRONLY | O_APPEND | (opened_before ? 0 : O_TRUNC);
  bool created = false;
  int fd = vexal_open_user_file(path.c_str(), flags, &created);
  if (fd < 0) return nullptr;
  opened_before = true;
  FILE *save = fdopen(fd, "a");
  if (!save) close(fd);
  return save;
}

void pm_close_save_file(FILE *save) {
  if (save) fclose(save);
}
