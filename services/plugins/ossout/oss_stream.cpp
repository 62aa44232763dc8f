// Opening, resetting and closing the device with a stream's settings.
#include "oss_stream.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/soundcard.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

namespace {

constexpr int kFragmentShift = 8;  // 256-byte fragments
constexpr uint64_t kFewestFragments = 2, kMostFragments = 0x7FFF;

// 8 or 16 bits, one or two channels, a rate the speed request can carry:
// anything else would play noise at a wrapped setting.
bool playable(const fmt_struct &f) {
  return (f.bitspersample == 8 || f.bitspersample == 16) && (f.channels == 1 || f.channels == 2) &&
         f.samplerate != 0 && f.samplerate <= uint32_t(INT_MAX);
}

// The device reset, then the stored format, stereo, rate and fragments; the
// fragment size read back. Only a refused format is logged.
void configure(oss_struct *h, const char *setfmt_failed) {
  ioctl(h->fd, SNDCTL_DSP_RESET, 0);
  int value = h->setfmt;
  if (ioctl(h->fd, SNDCTL_DSP_SETFMT, &value) < 0) plugin_log("%s", setfmt_failed);
  value = h->stereo;
  ioctl(h->fd, SNDCTL_DSP_STEREO, &value);
  value = h->samplerate;
  ioctl(h->fd, SNDCTL_DSP_SPEED, &value);
  value = h->frag;
  ioctl(h->fd, SNDCTL_DSP_SETFRAGMENT, &value);
  value = 0;
  if (ioctl(h->fd, SNDCTL_DSP_GETBLKSIZE, &value) < 0) value = 0;
  h->fragsize = value;
  plugin_log("fragsize: %d\n", value);
}

}  // namespace

int oss_fragment_setting(uint32_t rate, uint16_t channels, uint16_t bits) {
  uint64_t fragments = uint64_t(rate) * channels * (bits / 8) / 1024;
  if (fragments < kFewestFragments) fragments = kFewestFragments;
  if (fragments > kMostFragments) fragments = kMostFragments;
  return int(fragments << 16 | kFragmentShift);
}

void *oss_open(const fmt_struct *format) {
  if (!playable(*format)) {
    plugin_log("oss_open: no device for %u Hz, %u bits, %u channels\n", format->samplerate,
               unsigned(format->bitspersample), unsigned(format->channels));
    return nullptr;
  }
  int fd = open(OSS_DEVICE, O_WRONLY);
  if (fd < 0) return nullptr;
  auto *h = static_cast<oss_struct *>(calloc(1, sizeof(oss_struct)));
  if (!h) {
    close(fd);
    return nullptr;
  }
  h->fd = fd;
  h->setfmt = format->bitspersample == 16 ? AFMT_S16_LE : AFMT_U8;
  h->stereo = format->channels == 2 ? 1 : 0;
  h->samplerate = int(format->samplerate);
  h->frag = oss_fragment_setting(format->samplerate, format->channels, format->bitspersample);
  configure(h, "SETFMT failed\n");
  return h;
}

void oss_reset(void *handle) {
  if (handle) configure(static_cast<oss_struct *>(handle), "SETFMT failed in oss_reset()\n");
}

int32_t oss_close(void *handle) {
  auto *h = static_cast<oss_struct *>(handle);
  if (h) close(h->fd);
  free(h);
  return 0;
}
