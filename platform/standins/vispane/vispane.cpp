// STAND-IN for the X display program, which lies outside this system. It
// records its argument vector (see record_args.h), tells the session that it
// runs (sync bit 0x8 on the slot of its first argument, as the display program
// does once it shows the session) and waits until the monitor ends it.
#include <cstdlib>

#include "record_args.h"
#include "sysdev.h"

int main(int argc, char **argv) {
  record_args(argc, argv);
  constexpr uint32_t kDisplayReady = 0x8;
  if (argc > 1 && openGenericSysCall() >= 0) setsync(atoi(argv[1]), kDisplayReady);
  wait_until_ended();
}
