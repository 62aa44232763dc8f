// display: the kind of display this caller has; always a text terminal.
#include <cstdint>
#include <cstdio>

#include "printmsg.h"
#include "vxllog.h"

const char *progName = "display";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;

void about_to_exit(const char *) {}
void sovan_done() {}

int main() {
  fputs("tty\n", stdout);
  return fflush(stdout) == 0 ? 0 : 1;
}
