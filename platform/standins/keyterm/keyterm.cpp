// STAND-IN for the terminal keyboard program (keyterm) in the monitor's tests. It
// records its argument vector (see record_args.h) and waits until the monitor ends it.
#include "record_args.h"

int main(int argc, char **argv) {
  record_args(argc, argv);
  wait_until_ended();
}
