// STAND-IN for a help browser (the program that VEXAL_HELP_BROWSER names lies
// outside this system). It records its argument vector (see record_args.h) in
// HELPBROWSER_RECORD and ends at once.
#include <cstdlib>

#include "record_args.h"

int main(int argc, char **argv) {
  if (const char *record = getenv("HELPBROWSER_RECORD")) setenv("STANDIN_RECORD", record, 1);
  record_args(argc, argv);
  return 0;
}
