// Plain texts shown as catalogue messages.
#include <cstdlib>

#include "printmsg.h"
#include "vxllog.h"

void print_serious(const char *text) { printmsg("SERIOUS", 0, stderr, "%s", text); }

void print_fatal(const char *text) {
  printmsg("FATAL", PM_FATAL, stderr, "%s", text);
  exit(PM_EXIT_FATAL);  // printmsg ends the program; this keeps the promise
}
