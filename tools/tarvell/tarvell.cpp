// tarvell, run also as addtarvell, deltarvell and listtarvell: lists and changes
// the caller's session configurations. Exit status 0, 1 usage error or failure,
// 2 when a configuration read had errors.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "printmsg.h"
#include "tarvell_jobs.h"
#include "tarvell_texts.h"
#include "vexalconfig.h"
#include "vxllog.h"

const char *progName = "tarvell";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;

void about_to_exit(const char *) {}
void sovan_done() {}

namespace {

struct jobEntry {
  const char *name;
  int (*run)(int argc, char **argv);
};
constexpr jobEntry JOBS[] = {
    {"tarvell", tarvell_options_job},
    {"addtarvell", tarvell_add_job},
    {"deltarvell", tarvell_delete_job},
    {"listtarvell", tarvell_list_job},
};

const char *invocation(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// The exit status after the job: a read that found errors overrides the result.
int exit_status(int result, bool listing) {
  if (cfgReadStatus == 0) return result;
  if (cfgReadStatus == CFG_BAD_VERSION)
    fprintf(stderr, "%s\n", VexalConfigErrorText(CFG_BAD_VERSION));
  else
    tarvell_say(stderr, listing ? tarvellText::BAD_LCONFIG : tarvellText::BAD_CONFIG);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 0) progName = argv[0];
  log_setup("TARVELL_LOG", "tarvell.log", 0x1000, &logFile, &dbgEnable, nullptr, progName);
  tarvell_load_texts();
  const char *name = invocation(progName);
  for (const jobEntry &job : JOBS) {
    if (strcmp(name, job.name) != 0) continue;
    // The job may split its operands in place: compare the word first.
    bool listing = argc > 2 && strcmp(argv[2], tarvell_word(tarvellText::LIST_WORD)) == 0;
    int result = job.run(argc, argv);
    fflush(stdout);
    return exit_status(result, listing);
  }
  tarvell_say(stderr, tarvellText::BAD_CMD);
  return 1;
}
