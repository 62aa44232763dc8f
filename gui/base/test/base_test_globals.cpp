// The program-wide values that the program defines, for the unit tests.
#include <cstdint>
#include <cstdio>

#include "printmsg.h"
#include "vxllog.h"

const char *progName = "orlamo";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;
void about_to_exit(const char *) {}
void sovan_done() {}
