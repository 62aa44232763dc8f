// Fixture program of the command runner tests:
//   runner_child exit N          ends with status N
//   runner_child sleep MS N      sleeps MS milliseconds, then ends with status N
//   runner_child flood BYTES     writes BYTES to standard output and to standard error
//   runner_child kill            ends itself with SIGKILL
//   runner_child fds FILE        writes its open descriptors, one a line, to FILE
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void writeAll(int fd, size_t bytes) {
  std::string block(4096, 'x');
  while (bytes > 0) {
    size_t n = bytes < block.size() ? bytes : block.size();
    ssize_t w = write(fd, block.data(), n);
    if (w <= 0) exit(3);
    bytes -= static_cast<size_t>(w);
  }
}

void listDescriptors(const char *file) {
  DIR *d = opendir("/proc/self/fd");
  if (!d) exit(4);
  std::string lines;
  while (struct dirent *e = readdir(d)) {
    if (e->d_name[0] == '.' || atoi(e->d_name) == dirfd(d)) continue;
    lines += std::string(e->d_name) + "\n";
  }
  closedir(d);
  FILE *out = fopen(file, "w");
  if (!out) exit(5);
  fputs(lines.c_str(), out);
  fclose(out);
}

}  // namespace

int main(int argc, char **argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "exit" && argc > 2) return atoi(argv[2]);
  if (mode == "sleep" && argc > 3) {
    usleep(static_cast<useconds_t>(atoi(argv[2])) * 1000);
    return atoi(argv[3]);
  }
  if (mode == "flood" && argc > 2) {
    writeAll(1, strtoul(argv[2], nullptr, 10));
    writeAll(2, strtoul(argv[2], nullptr, 10));
    return 0;
  }
  if (mode == "kill") raise(SIGKILL);
  if (mode == "fds" && argc > 2) {
    listDescriptors(argv[2]);
    return 0;
  }
  return 2;
}
