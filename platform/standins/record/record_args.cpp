/*
 * Builds the whole record in memory so that one appending write adds it, and returns silently when
 * no file is named or it cannot be opened.
 */
#include "record_args.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

void record_args(int argc, char **argv) {
  const char *record = getenv("STANDIN_RECORD");
  if (!record) return;
  std::string line;
  for (int i = 0; i < argc; ++i) line.append(argv[i], strlen(argv[i]) + 1);
  line += '\n';
  int fd = open(record, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, line.data(), line.size()) < 0) {
  }
  close(fd);
}

void wait_until_ended() {
  // pause() returns after a handled signal, hence the loop.
  for (;;) pause();
}
