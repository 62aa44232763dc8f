// STAND-IN for the Windows-sockets server (netbrio): it records its argument
// vector (see record_args.h) and waits until it is ended.
#include "record_args.h"

int main(int argc, char **argv) {
  record_args(argc, argv);
  wait_until_ended();
}
