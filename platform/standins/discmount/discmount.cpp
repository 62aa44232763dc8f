// STAND-IN for the CD-ROM mount helper, which lies outside this system. It
// mounts nothing: it records its argument vector (see record_args.h) and ends
// with the status the test names. DISCMOUNT_STATUS holds one status per run,
// separated by blanks ("1 0 0": the first run fails, the next two succeed); the
// run's number is the count of vectors already recorded. Without a status for
// the run it ends with 0.
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "record_args.h"

namespace {

int runsRecorded() {
  const char *record = getenv("STANDIN_RECORD");
  FILE *f = record ? fopen(record, "r") : nullptr;
  if (!f) return 0;
  int lines = 0;
  for (int c; (c = fgetc(f)) != EOF;)
    if (c == '\n') ++lines;
  fclose(f);
  return lines;
}

}  // namespace

int main(int argc, char **argv) {
  int run = runsRecorded();
  record_args(argc, argv);
  const char *statuses = getenv("DISCMOUNT_STATUS");
  std::istringstream in(statuses ? statuses : "");
  int status = 0;
  for (int i = 0; i <= run; ++i)
    if (!(in >> status)) return 0;
  return status;
}
