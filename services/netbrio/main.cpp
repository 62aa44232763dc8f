// netbrio: the Windows-sockets server a session's guest starts through the monitor.
#include "netbrio_server.h"

int main(int argc, char **argv) { return netbrio_main(argc, argv); }
