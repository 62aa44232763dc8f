// Test tool (not installed): reads the caller's configuration NAME with the
// configuration library and writes the record again as configuration COPY, as
// the library writes every configuration file. Exit status 1 when the
// configuration cannot be read or written.
//   config_rewrite NAME COPY
#include <cstdint>
#include <cstdio>

#include "vexalconfig.h"
#include "vxllog.h"

const char *progName = "config_rewrite";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;
void about_to_exit(const char *) {}
void sovan_done() {}

int main(int argc, char **argv) {
  if (argc != 3) return 2;
  VexalConfig *config = VexalConfigRead(nullptr, argv[1]);
  if (!config) return 1;
  int r = VexalConfigWrite(argv[2], config, 1);
  VexalConfigFree(config);
  if (r != 0) fprintf(stderr, "%s\n", VexalConfigErrorText(r));
  return r == 0 ? 0 : 1;
}
