// corvath: brings the user's session configurations up to date, or makes the
// personal drive and the first configurations "dos" and "win" of a new user.
// Started by the configuration library with no arguments, as the user.
// Exit status 0, 1 (settings, memory), 16, 17, 18, 21 or the listing's code.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config_update.h"
#include "personal_drive.h"
#include "vexalconfig.h"
#include "vxlenv.h"
#include "vxllog.h"

const char *progName = "corvath";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;

void about_to_exit(const char *) {}
void sovan_done() {}

namespace {

constexpr int EXIT_SETTINGS = 1;
constexpr char DEFAULT_HOME_DRIVE[] = "win";
constexpr char HIDE_MARK[] = "/windows/inf/.hide";
constexpr int32_t HIDDEN_WINDOWS_MEMORY = 16;

// A first configuration with the personal drive at location; 0, CFG_MEMORY or
// CORVATH_WRITE_FAILED.
int make_first(const char *name, const std::string &location, const std::string &dir) {
  VexalConfig *c = VexalConfigNew(name);
  if (!c) return CFG_MEMORY;
  int index = (c->personaldrive & 0xff) - 'a';
  if (index < 0 || index >= CFG_DRIVES) index = 'c' - 'a';
  VexalDriveDef &drive = c->drives[index];
  char *path = strdup(location.c_str());
  if (!path) {
    VexalConfigFree(c);
    return CFG_MEMORY;
  }
  free(drive.path);
  drive.path = path;
  if (drive.kind != CFG_DRIVE_DIRECTORY) {
    drive.kind = CFG_DRIVE_DIRECTORY;
    drive.options = CFG_DRIVE_MAP_STANDARD;
  }
  struct stat st;
  if (strcmp(name, "win") == 0 && stat((dir + HIDE_MARK).c_str(), &st) == 0) {
    c->session = CFG_SESSION_WIN9X;
    c->memory = HIDDEN_WINDOWS_MEMORY;
  }
  int r = VexalConfigWrite(name, c, 1) == CFG_NO_ERROR ? 0 : CORVATH_WRITE_FAILED;
  VexalConfigFree(c);
  return r;
}

int make_first_configurations(const std::string &dos_root) {
  const char *rel = getVexalEnv("VEXAL_REL_HOMEDRV_DIR");
  if (!rel || !*rel) rel = DEFAULT_HOME_DRIVE;
  std::string location = std::string("HOME/") + rel;
  std::string dir = std::string(get_env_HOME()) + "/" + rel;
  make_personal_drive(dir, dos_root);
  int r = make_first("dos", location, dir);
  if (r == 0) r = make_first("win", location, dir);
  return r;
}

}  // namespace

int main(int, char **argv) {
  cfgAutoUpgrade = 0;  // nothing read here starts this program again
  if (argv[0]) progName = argv[0];
  log_setup("CORVATH_LOG", "corvath.log", 0xffff, &logFile, &dbgEnable, nullptr, progName);
  const char *installed = getSTATICVEXAL();
  const char *var = getVARVEXAL();
  if (!installed || !var) {
    fputs("Missing or bad /etc/default/vexal file\n", stderr);
    return EXIT_SETTINGS;
  }
  std::string dos_root = std::string(var) + "/dosroot";

  const char *dir = VexalGet_My_ConfigDir();
  struct stat st;
  if (!dir || !*dir || stat(dir, &st) != 0) return CORVATH_MKDIR_FAILED;
  if (!S_ISDIR(st.st_mode)) {
    if (logFile) debug_printf("%s is not a directory.\n", dir);
    return CORVATH_NOT_DIR;
  }

  int result;
  if (VexalConfigExists(nullptr, "dos") || VexalConfigExists(nullptr, "win")) {
    if (logFile) debug_printf("updateConfig=TRUE\n");
    result = update_configurations(dos_root);
  } else {
    if (logFile) debug_printf("No previous configurations\n");
    result = make_first_configurations(dos_root);
  }
  log_flush();
  return result;
}
