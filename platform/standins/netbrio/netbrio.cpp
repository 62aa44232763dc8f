// STAND-IN for the Windows-sockets server (netbrio), started when the guest asks for it. It records its
// argument vector (see record_args.h) and waits until the monitor ends it.
#include "record_args.h"

int main(int argc, char **argv) {
  record_args(argc, argv);
  wait_until_ended();
}
