// ossout: soundhub's output plug-in for the Open Sound System device
// "/dev/dsp". Only plugin_info leaves the shared object; the entries of its
// table are these.
#pragma once

#include <cstdint>

#include "plugins/output_plugin.h"

inline constexpr const char OSS_DEVICE[] = "/dev/dsp";

// The handle of an open device (all int, as the device's requests take them).
struct oss_struct {
  int fd;          // the open device
  int setfmt;      // the sample format asked for
  int stereo;      // 1 for two channels
  int samplerate;
  int frag;        // the fragment setting asked for
  int fragsize;    // the fragment size the device reports (0 when it did not)
};

// The fragment setting for a stream: fragments of 2^8 bytes, as many as its
// bytes per second divided by 1024, within what the request's field holds.
int oss_fragment_setting(uint32_t rate, uint16_t channels, uint16_t bits);

void *oss_open(const fmt_struct *format);
void oss_reset(void *handle);
int32_t oss_close(void *handle);
plugin_handler oss_poll(void *handle, struct pollfd *entry);
int32_t oss_write(void *handle, const void *bytes, int32_t count);
int32_t oss_caps(audioserver *caps);
