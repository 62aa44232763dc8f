// lfnshow [-q] [-t] filename: prints the DOS name under which the file server
// shows a host file to a DOS session, without a newline. Exit status 0, or 1
// for a usage error, a name that is too long or one that cannot be mapped.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kcs.h"
#include "names/name_map.h"
#include "names/name_nls.h"
#include "nls.h"
#include "path_styles.h"
#include "printmsg.h"
#include "vxllog.h"

const char *progName = "lfnshow";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;

void about_to_exit(const char *) {}
void sovan_done() {}

namespace {

constexpr size_t NAME_MAX_LENGTH = 1022;

bool tracing = false;

void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *format, ...) {
  if (!tracing) return;
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

[[noreturn]] void usage() {
  fprintf(stderr, "\nConvert a UNIX file name to it's DOS mapped name\nUsage:\n%s [-q] [-t] filename\n\n",
          "lfnshow");
  exit(1);
}

[[noreturn]] void too_long() {
  fputs("Error: Filename too long.\n", stderr);
  exit(1);
}

// The index of the file name after the options; quoting chosen by -q.
int parse_options(int argc, char **argv, bool *quote) {
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    trace("argv[%d]=%s\n", i, argv[i]);
    if (i + 1 >= argc || argv[i][1] == '\0') usage();
    switch (argv[i][1]) {
      case 'q':
        trace("case q\n");
        *quote = true;
        break;
      case 't':
        tracing = true;
        fputs("case t\n", stderr);
        break;
      default:
        trace("case default\n");
        usage();
    }
  }
  if (i != argc - 1) usage();
  return i;
}

}  // namespace

int main(int argc, char **argv) {
  log_setup("LFNSHOW_LOG", "lfnshow.log", 0xffffffffu, &logFile, &dbgEnable, nullptr, progName);
  setup_nls();
  nlstable_init();
  set_nls_client(NLS_CLIENT_DOS);
  if (set_nls_direction(NLS_HOST_TO_CLIENT) != 0)
    printmsg("BAD_KCS_SET_TBL", PM_FATAL, stderr, "%s%s%d", unix_table_name, dos_table_name, kcs_errno);

  bool quote = false;
  int at = parse_options(argc, argv, &quote);
  const char *name = argv[at];
  size_t length = strlen(name);
  trace("argc=%d\n", argc);
  trace("filename = argv[%d] = %s\n", at, name);
  trace("filename len = %d\n", static_cast<int>(length));
  if (length > NAME_MAX_LENGTH) too_long();

  // Only an absolute working directory is a base, and only when the joined
  // path fits the translation: a cut path would name another file.
  const char *base = getenv("PWD");
  if (!base || name[0] == '/') base = "/";
  trace("my_cwd=%s\n", base);
  if (base[0] != '/' || strlen(base) + 1 + length >= NAME_PATH_BUF) too_long();

  std::string dos_name;
  if (map_host_path(base, name, &dos_name) != 0) {
    fputs("Error: Filename cannot be mapped.\n", stderr);
    return 1;
  }
  trace("mapped to '%s'\n", dos_name.c_str());
  printf(quote ? "\"%s\"" : "%s", dos_name.c_str());
  return fflush(stdout) == 0 ? 0 : 1;
}
