// Run by the tests after exec: asks the device on an inherited descriptor
// who is calling. Exit status 0 when the answer is this process and, with a
// second argument, the process is still bound to that session.
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

#include "testmod_abi.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  int fd = std::atoi(argv[1]);
  if (ioctl(fd, testmod::kWhoAmI, 0) != getpid()) return 1;
  if (argc == 3 && ioctl(fd, testmod::kSession, 0) != int(std::strtol(argv[2], nullptr, 0))) return 3;
  return 0;
}
