/*
 * Keeps the registry of sockets that calls may name, and the read, write and exception sets they
 * are watched in. watch_sets_init comes first; register_socket then admits a descriptor, set_event
 * chooses its sets, and forget_socket undoes both. max_socknum only grows between inits, as
 * forgetting a socket does not lower it.
 */
#include "watch_sets.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <bitset>
#include <cerrno>

#include "netbrio_abi.h"
#include "vxllog.h"

fd_set ReadSockets, WriteSockets, ExceptSockets;
int max_socknum = 0;

namespace {
std::bitset<MAX_SOCKET + 1> registered;

// Takes the error as an argument because close may overwrite errno.
int closed_with(int fd, int err) {
  int r;
  do r = close(fd);
  while (r < 0 && errno == EINTR);
  return err;
}
}  // namespace

void watch_sets_init(int device_fd) {
  FD_ZERO(&ReadSockets);
  FD_ZERO(&WriteSockets);
  FD_ZERO(&ExceptSockets);
  registered.reset();
  max_socknum = device_fd;
}

// The range check must come first: bitset::test throws beyond its size. A negative number arrives
// here as a huge one and is refused.
bool is_registered(uint32_t sock) { return sock <= MAX_SOCKET && registered.test(sock); }

int register_socket(int fd) {
  debug_printf("RegisterSocket: %x\n", unsigned(fd));
  if (fd < 0) return EINVAL;
  if (fd > MAX_SOCKET) {
    debug_printf("Exceeded maximum socket number\n");
    return closed_with(fd, EMFILE);
  }
  int on = 1, r;
  do r = ioctl(fd, FIONBIO, &on);
  while (r < 0 && errno == EINTR);
  if (r < 0) {
    int err = errno;
    debug_printf("RegisterSocket: FIONBIO failed\n");
    return closed_with(fd, err);
  }
  if (setsockopt(fd, SOL_SOCKET, SO_BSDCOMPAT, &on, sizeof on) < 0) {
    int err = errno;
    debug_printf("RegisterSocket: SO_BSDCOMPAT failed\n");
    return closed_with(fd, err);
  }
  registered.set(size_t(fd));
  if (fd > max_socknum) max_socknum = fd;
  return 0;
}

void forget_socket(int fd) {
  if (fd < 0 || fd > MAX_SOCKET) return;
  registered.reset(size_t(fd));
  set_event(fd, 0);
}

void set_event(int sock, uint8_t bits) {
  if (bits & EVENT_READ) FD_SET(sock, &ReadSockets);
  else FD_CLR(sock, &ReadSockets);
  if (bits & EVENT_WRITE) FD_SET(sock, &WriteSockets);
  else FD_CLR(sock, &WriteSockets);
  if (bits & EVENT_EXCEPT) FD_SET(sock, &ExceptSockets);
  else FD_CLR(sock, &ExceptSockets);
}
