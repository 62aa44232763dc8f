/*
 * Holds the program-wide state and the two ways to leave the process: exitApp switches help off
 * before exiting, while reexecProgram replaces the running image and returns only if execv fails.
 */
#include "app_state.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "help.h"
#include "main_loop.h"
#include "vxllog.h"

OrlamoState orlamo = {};

void exitApp(int status) {
  helpOff();
  exit(status);
}

void reexecProgram(const char *config_name) {
  char *argv[] = {const_cast<char *>(progName), const_cast<char *>(config_name), nullptr};
  testDumpAroundExec(true);
  execv("/proc/self/exe", argv);
  testDumpAroundExec(false);
  debug_printf("Error in %s at %d:re-execution of %s failed, errno = %d\n", __FILE_NAME__, __LINE__, progName,
               errno);
}
