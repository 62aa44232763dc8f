/*
 * Opens and binds the device through the replaceable zpip_device table, then moves bytes with
 * plain read(2) and write(2) on the descriptor it returned. A call that a signal interrupts is
 * made again.
 */
#include "zpip_client.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

namespace {
int device_open(const char *path, int flags) { return open(path, flags); }
int device_ioctl(int fd, unsigned long request, void *arg) { return ioctl(fd, request, arg); }
}  // namespace

ZpipDeviceOps zpip_device = {device_open, device_ioctl};

int zpip_open_bound(int32_t vm86pid, uint16_t io_base, uint8_t irq, ZpipStep *failed) {
  *failed = ZpipStep::none;
  int fd;
  do fd = zpip_device.open(ZPIP_DEVICE_PATH, O_RDWR);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *failed = ZpipStep::open;
    return -1;
  }
  hkproto::zpipInitT init{vm86pid, io_base, irq, 0};
  int r;
  do r = zpip_device.ioctl(fd, hkproto::ZPIP_INIT, &init);
  while (r < 0 && errno == EINTR);
  if (r < 0) {
    // close may change errno, so the bind error is kept across it for the caller.
    int err = errno;
    close(fd);
    errno = err;
    *failed = ZpipStep::bind;
    return -1;
  }
  return fd;
}

ssize_t zpip_read(int fd, void *buf, size_t count) {
  ssize_t n;
  do n = read(fd, buf, count);
  while (n < 0 && errno == EINTR);
  return n;
}

bool zpip_write(int fd, const void *buf, size_t count) {
  ssize_t n;
  do n = write(fd, buf, count);
  while (n < 0 && errno == EINTR);
  // Taking 3 of 5 bytes counts as failure; the other 2 are not sent.
  return n == ssize_t(count);
}
