/*
 * Sets up the drive directory and then writes two configurations whose drive entry names it. The
 * place is kept in two forms: location, beginning with "HOME/", goes into the configurations, and
 * dir, the real path, serves the file work. "win" is tried only after "dos" was written.
 */
#include "first_configs.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "path_text.h"
#include "personal_drive.h"
#include "vexalconfig.h"
#include "vxlenv.h"

namespace {

constexpr char DEFAULT_HOME_DRIVE[] = "win";
constexpr char HIDE_MARK[] = "/windows/inf/.hide";
constexpr int32_t HIDDEN_WINDOWS_MEMORY = 16;

// A first configuration with the personal drive at location; 0, CFG_MEMORY or
// CORVATH_WRITE_FAILED.
int make_first(const char *name, const char *location, const char *dir) {
  VexalConfig *c = VexalConfigNew(name);
  if (!c) return CFG_MEMORY;
  int index = (c->personaldrive & 0xff) - 'a';
  // The letter 'd' gives 3; anything outside the drive table falls back to 2, drive 'c'.
  if (index < 0 || index >= CFG_DRIVES) index = 'c' - 'a';
  VexalDriveDef &drive = c->drives[index];
  pathText path = join_or_exit(location, "");
  free(drive.path);
  // release hands the text to the record; otherwise path would free it at the end of the function.
  drive.path = path.release();
  if (drive.kind != CFG_DRIVE_DIRECTORY) {
    drive.kind = CFG_DRIVE_DIRECTORY;
    drive.options = CFG_DRIVE_MAP_STANDARD;
  }
  if (strcmp(name, "win") == 0) {
    pathText hide = join_or_exit(dir, HIDE_MARK);
    struct stat st;
    // The mark counts by its existence alone; its content is not read.
    if (stat(hide.get(), &st) == 0) {
      c->session = CFG_SESSION_WIN9X;
      c->memory = HIDDEN_WINDOWS_MEMORY;
    }
  }
  int r = VexalConfigWrite(name, c, 1) == CFG_NO_ERROR ? 0 : CORVATH_WRITE_FAILED;
  VexalConfigFree(c);
  return r;
}

}  // namespace

int make_first_configurations(const char *dos_root) {
  const char *rel = getVexalEnv("VEXAL_REL_HOMEDRV_DIR");
  if (!rel || !*rel) rel = DEFAULT_HOME_DRIVE;
  pathText location = join_or_exit("HOME/", rel);
  pathText dir = join_or_exit(get_env_HOME(), "/", rel);
  make_personal_drive(dir.get(), dos_root);
  int r = make_first("dos", location.get(), dir.get());
  if (r == 0) r = make_first("win", location.get(), dir.get());
  return r;
}
