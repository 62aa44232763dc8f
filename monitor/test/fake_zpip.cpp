#include "fake_zpip.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

FakeZpip fake_zpip;

namespace {

ZtpDeviceOps real_ops;

int fake_open(const char *path, int flags) {
  if (strcmp(path, ZPIP_DEVICE) != 0 || flags != O_RDWR) {
    errno = EINVAL;
    return -1;
  }
  if (fake_zpip.open_error != 0) {
    errno = fake_zpip.open_error;
    return -1;
  }
  return open("/dev/null", O_RDWR);
}

// Copies no more than the buffer holds but reports the full length: 10 bytes into a maxlen of 4
// copy 4 and set len to 10.
void fill(strbuf &b, const std::string &part) {
  if (part.empty()) {
    b.len = 0;
    return;
  }
  size_t n = b.maxlen > 0 && part.size() > size_t(b.maxlen) ? size_t(b.maxlen) : part.size();
  memcpy(b.buf, part.data(), n);
  b.len = int32_t(part.size());  // a length beyond maxlen shows as it is
}

int fake_ioctl(int, unsigned long request, void *arg) {
  switch (request) {
    case ZPIP_INIT:
      if (fake_zpip.bind_error != 0) {
        errno = fake_zpip.bind_error;
        return -1;
      }
      memcpy(&fake_zpip.binding, arg, sizeof fake_zpip.binding);
      fake_zpip.bound = true;
      // Seen by death tests, whose child's state the test cannot read.
      fprintf(stderr, "bound slot %d port %x irq %d\n", fake_zpip.binding.vm86pid,
              fake_zpip.binding.ioBasePort, fake_zpip.binding.irqNum);
      return 0;
    case VIOC_GETMSG: {
      if (fake_zpip.incoming.empty()) {
        errno = ESRCH;
        return -1;
      }
      FakeMsg m = fake_zpip.incoming.front();
      fake_zpip.incoming.pop_front();
      if (m.error != 0) {
        errno = m.error;
        return -1;
      }
      strmsg *msg = static_cast<strmsg *>(arg);
      fill(msg->ctl, m.ctl);
      fill(msg->data, m.data);
      return 0;
    }
    case VIOC_PUTMSG: {
      // An empty error list means success, so a test queues entries only up to the call that
      // should fail.
      int err = 0;
      if (!fake_zpip.put_errors.empty()) {
        err = fake_zpip.put_errors.front();
        fake_zpip.put_errors.pop_front();
      }
      if (err != 0) {
        errno = err;
        return -1;
      }
      const strmsg *msg = static_cast<const strmsg *>(arg);
      fake_zpip.sent.emplace_back(msg->data.buf, size_t(msg->data.len));
      return 0;
    }
  }
  errno = ENOTTY;
  return -1;
}

}  // namespace

void fake_zpip_install() {
  fake_zpip = FakeZpip{};
  // The real calls are kept for removal. A second install without a remove between would save the
  // fakes here instead.
  real_ops = ztp_device;
  ztp_device = {fake_open, fake_ioctl};
  ztp = ZtpState{};
  ztp.fd = open("/dev/null", O_RDWR);
}

void fake_zpip_remove() {
  if (ztp.fd >= 0) close(ztp.fd);
  ztp = ZtpState{};
  ztp_device = real_ops;
}
