// Test tool: prints the four national settings as the defaults lookup answers
// them, then the national-language set-up's country, DOS code page and
// Windows code set, one "NAME=value" a line.
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "nls.h"
#include "printmsg.h"
#include "vxlenv.h"
#include "vxllog.h"

const char *progName = "locale_probe";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;
void about_to_exit(const char *) {}
void sovan_done() {}

int main() {
  for (const char *name : {"COUNTRY", "KEYB", "CODEPAGE", "WIN_CODESET"}) {
    const char *value = getVexalEnv(name);
    printf("%s=%s\n", name, value ? value : "(unset)");
  }
  setup_nls();
  printf("country=%d\nCodepage=%d\nWin_Codeset=%d\n", country, Codepage, Win_Codeset);
  return 0;
}
