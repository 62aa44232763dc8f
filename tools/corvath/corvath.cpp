// corvath: brings the user's session configurations up to date, or makes the
// personal drive and the first configurations "dos" and "win" of a new user.
// Started by the configuration library with no arguments, as the user.
// Exit status 0, 1 (settings, memory), 16, 17, 18, 21 or the listing's code.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "config_update.h"
#include "first_configs.h"
#include "path_text.h"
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
  pathText dos_root = dos_root_or_exit(var);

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
    result = update_configurations(dos_root.get());
  } else {
    if (logFile) debug_printf("No previous configurations\n");
    result = make_first_configurations(dos_root.get());
  }
  log_flush();
  return result;
}
