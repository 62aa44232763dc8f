// The packet device as its clients use it: opened and bound to one session's
// guest port range, then a byte stream to and from the guest's driver.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include <hkproto/zpip.h>

inline constexpr const char ZPIP_DEVICE_PATH[] = "/var/daxholm/vxldev/zpip";

// How a client reaches the device: open(2) and ioctl(2), or a test's stand-in
// (a socketpair's end in place of the device).
struct ZpipDeviceOps {
  int (*open)(const char *path, int flags);
  int (*ioctl)(int fd, unsigned long request, void *arg);
};
extern ZpipDeviceOps zpip_device;

enum class ZpipStep { none, open, bind };

// Opens the device read-write and binds it (ZPIP_INIT) to the session's
// ports; the descriptor, or -1 with errno and *failed naming the step.
int zpip_open_bound(int32_t vm86pid, uint16_t io_base, uint8_t irq, ZpipStep *failed);
// read(2) with EINTR retried: the bytes read, 0 at the session's end, -1.
ssize_t zpip_read(int fd, void *buf, size_t count);
// One write(2) of count bytes (one reply for the guest), EINTR retried;
// false on failure or a short write.
bool zpip_write(int fd, const void *buf, size_t count);
