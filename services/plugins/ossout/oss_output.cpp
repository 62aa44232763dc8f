// Writing to the device: never more than it has room for, so a write never
// blocks; a device that fails consumes the data.
#include "oss_stream.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <unistd.h>

#include <cerrno>

namespace {
constexpr useconds_t kFullDeviceSleepUs = 10;
}

plugin_handler oss_poll(void *handle, struct pollfd *entry) {
  if (handle) {
    entry->fd = static_cast<oss_struct *>(handle)->fd;
    entry->events = 0;
  }
  return nullptr;  // soundhub asks for writability itself
}

int32_t oss_write(void *handle, const void *bytes, int32_t count) {
  auto *h = static_cast<oss_struct *>(handle);
  if (!h) return count;
  audio_buf_info space{};
  if (ioctl(h->fd, SNDCTL_DSP_GETOSPACE, &space) < 0) {
    plugin_log("ioctl returned: %d\n", errno);
    return count;
  }
  if (space.fragments <= 0 || space.bytes <= 0) {
    usleep(kFullDeviceSleepUs);
    return 0;
  }
  // The room is the device's own byte count, not fragments times the size
  // GETBLKSIZE gave (which is 0 when that request failed).
  plugin_log("fragsize: %d, fragments: %d\n", space.fragsize, space.fragments);
  int32_t len = space.bytes < count ? space.bytes : count;
  ssize_t ret = write(h->fd, bytes, size_t(len));
  plugin_log("len: %d, ret: %d\n", len, int(ret));
  return ret < 0 ? len : int32_t(ret);
}
