// What every program defines and the libraries use, for the tests that link
// crt's code without its main.
#include <cstdint>
#include <cstdio>

const char *progName = "crt";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;

void about_to_exit(const char *) {}
void sovan_done() {}
