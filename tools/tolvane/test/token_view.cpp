// The token reader's view of the database, for the token tool's script test:
//   token_view list CLASS          every name and description of the class
//   token_view token CLASS NAME    the token's record, with the class it was found in
//   token_view file PATH           the record of a detail file
// A failing call prints "error" and the code, with exit status 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "adm_describe.h"
#include "vexaladmin.h"
#include "vexalconfig.h"

const char *progName = "token_view";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;
void about_to_exit(const char *) {}
void sovan_done() {}

namespace {

int show(devInfo *info, bool withClass) {
  if (!info) {
    printf("error %d\n", admErrno);
    return 1;
  }
  if (withClass) printf("class=%d ", info->devclass);
  printf("%s\n", describeRecord(*info).c_str());
  VexalAdminFreeDevInfo(info);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "list") == 0) {
    char **names = nullptr, **descriptions = nullptr;
    int count = 0;
    int code = VexalAdminGetTokens(atoi(argv[2]), &names, &descriptions, &count);
    if (code) {
      printf("error %d\n", code);
      return 1;
    }
    for (int i = 0; i < count; ++i) printf("%s:%s\n", names[i], descriptions[i]);
    freeStringArray(names, count);
    freeStringArray(descriptions, count);
    return 0;
  }
  if (argc == 4 && strcmp(argv[1], "token") == 0) return show(VexalAdminGetTokenInfo(atoi(argv[2]), argv[3]), true);
  if (argc == 3 && strcmp(argv[1], "file") == 0) return show(VexalAdminReadInfoFile(argv[2]), false);
  fprintf(stderr, "usage: token_view list CLASS | token CLASS NAME | file PATH\n");
  return 2;
}
