// The device's capabilities: the rates it chooses for 4000 and 48000 Hz, the
// sample formats of the two it plays, the channels it chooses for two.
#include "oss_stream.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <unistd.h>

namespace {

constexpr uint16_t kCapsU8 = 0x1, kCapsS16LE = 0x2;

// The rate the device chooses when asked for `rate`; 0 when it refuses.
uint16_t chosen_rate(int fd, int rate, const char *failed) {
  int value = rate;
  if (ioctl(fd, SNDCTL_DSP_SPEED, &value) < 0) {
    plugin_log("%s", failed);
    return 0;
  }
  return uint16_t(value);
}

}  // namespace

int32_t oss_caps(audioserver *caps) {
  int fd = open(OSS_DEVICE, O_WRONLY);
  if (fd < 0) return 1;
  ioctl(fd, SNDCTL_DSP_RESET, 0);
  caps->minSample = chosen_rate(fd, 4000, "SNDCTL_DSP_SPEED failed for 4000 in oss_caps()\n");
  caps->maxSample = chosen_rate(fd, 48000, "SNDCTL_DSP_SPEED failed for 48000 in oss_caps()\n");
  caps->bitsPerSample = 0;
  int formats = 0;
  if (ioctl(fd, SNDCTL_DSP_GETFMTS, &formats) < 0) {
    plugin_log("SNDCTL_DSP_GETFMT failed in oss_caps()\n");
  } else {
    if (formats & AFMT_U8) caps->bitsPerSample |= kCapsU8;
    if (formats & AFMT_S16_LE) caps->bitsPerSample |= kCapsS16LE;
  }
  int channels = 2;
  if (ioctl(fd, SNDCTL_DSP_CHANNELS, &channels) == 0) caps->channels = uint16_t(channels);
  close(fd);
  return 0;
}
