// The globals and exit hooks every program of the system defines, for fuzz
// targets that link only the libraries.
#include <cstdint>
#include <cstdio>

const char *progName = "fuzz";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;
void about_to_exit(const char *) {}
void sovan_done() {}
