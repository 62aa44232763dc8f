// Run by the tests after exec: asks the device on an inherited descriptor
// who is calling. Exit status 0 when the answer is this process.
#include <cstdlib>
#include <sys/ioctl.h>
#include <unistd.h>

#include "testmod_abi.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  int fd = std::atoi(argv[1]);
  return ioctl(fd, testmod::kWhoAmI, 0) == getpid() ? 0 : 1;
}
