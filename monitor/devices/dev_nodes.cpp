/*
 * Wraps open and ioctl on device nodes so that calls interrupted by a signal are repeated, and
 * finds a session's numbered node by trying them in order from 0.
 */
#include "dev_nodes.h"

#include <fcntl.h>
#include <sys/ioctl.h>

#include <cerrno>

#include "core/mon_state.h"
#include "core/proc_fatal.h"

int node_ioctl(int fd, unsigned long request, void *arg) {
  int rc;
  do rc = ioctl(fd, request, arg);
  while (rc < 0 && errno == EINTR);
  return rc;
}

int send_dinit(int fd, const dinit_req &req) {
  dinit_req copy = req;
  return node_ioctl(fd, DINIT, &copy) < 0 ? -1 : 0;
}

int open_session_node(const char *base, int flags, std::string *path) {
  for (int n = 0; n < NODE_NUMBERS; ++n) {
    std::string name = base + std::to_string(n);
    int fd;
    do fd = open(name.c_str(), flags);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0) {
      *path = name;
      return fd;
    }
    // Any error but EACCES ends the search, so a gap in the numbering stops it.
    if (errno != EACCES) break;
  }
  mon_fatal("DEV_NA", "%s", (std::string(base) + "?").c_str());
}
