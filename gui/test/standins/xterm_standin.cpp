// STAND-IN for the X terminal program "/usr/bin/X11/xterm" (outside the
// system; installed there only in the test tree). It records its argument
// vector; with XTERM_STANDIN=run it then runs the program after "-e" with the
// arguments that follow, else it waits until a signal ends it.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "record_args.h"
#include "sibling_record.h"

int main(int argc, char **argv) {
  recordSibling("xterm", argc, argv);
  const char *mode = getenv("XTERM_STANDIN");
  if (!mode || strcmp(mode, "run") != 0) wait_until_ended();
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "-e") == 0) {
      execv(argv[i + 1], argv + i + 1);
      return 127;
    }
  }
  return 0;
}
