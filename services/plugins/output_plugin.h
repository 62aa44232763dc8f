// The output plug-in interface of soundhub: the table that a plug-in's
// plugin_info answers, the format its open gets, and the audio block in
// guest memory whose capabilities its getcaps fills; soundhub exports
// plugin_log for the plug-in's log lines. The block is the guest's to write
// at any time: soundhub copies what it reads of it before it uses it.
#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>

#include "request/monitor_services.h"  // edds

// The audio block (little-endian, at the guest address the driver announces).
struct playinfo {
  uint32_t playpos;  // bytes played since the last format (soundhub)
  int16_t paused;    // nonzero: do not play (the guest)
  int16_t pad;
};
struct audioserver {  // the capabilities (the plug-in's getcaps)
  uint16_t versionMajor, versionMinor;
  uint16_t minSample, maxSample;
  uint16_t bitsPerSample;  // bit 0x1 8-bit unsigned, 0x2 16-bit signed little-endian
  uint16_t channels;
  uint32_t flags;
};
struct t_waveformatex {  // the format (the guest)
  uint16_t wFormatTag, nChannels;
  uint32_t SamplesPerSec, AvgBytesPerSec;
  uint16_t nBlockAlign, wBitsPerSample, cbSize;
};
struct audioShareBlock {
  playinfo play;
  audioserver server;
  t_waveformatex format;
  edds wave;  // the wave data to play; its ed_phys_regions follow the block
};
static_assert(sizeof(playinfo) == 8, "playinfo");
static_assert(sizeof(audioserver) == 16, "audioserver");
static_assert(sizeof(t_waveformatex) == 20, "t_waveformatex");
static_assert(offsetof(audioShareBlock, server) == 8 && offsetof(audioShareBlock, format) == 24 &&
                  offsetof(audioShareBlock, wave) == 44 && sizeof(audioShareBlock) == 60,
              "audioShareBlock");

// What a plug-in's open gets.
struct fmt_struct {
  uint32_t samplerate;
  uint16_t bitspersample;
  uint16_t channels;
};
static_assert(sizeof(fmt_struct) == 8, "fmt_struct");

// Called when the plug-in's descriptor is readable.
using plugin_handler = void (*)(void *handle);

// The table; any entry may be null.
struct outputplugin {
  // Fills the poll entry with the handle's descriptor and events (or leaves
  // it without one); the handler for input on it, or null.
  plugin_handler (*poll)(void *handle, struct pollfd *entry);
  void *(*open)(const fmt_struct *format);                      // a handle, or null
  int32_t (*write)(void *handle, const void *bytes, int32_t count);  // bytes taken, 0 when full
  int32_t (*pause)(void *handle);                               // not called
  void (*reset)(void *handle);
  int32_t (*close)(void *handle);
  int32_t (*getcaps)(audioserver *caps);                        // 0 when filled
};
static_assert(sizeof(outputplugin) == 28, "seven entries of an i386 table");

// The plug-in's one export that soundhub looks up.
constexpr const char PLUGIN_INFO_SYMBOL[] = "plugin_info";
extern "C" __attribute__((visibility("default"))) const outputplugin *plugin_info();
using plugin_info_function = const outputplugin *(*)();

// soundhub's export: a log line of the plug-in, written when the log mask
// has PLUGIN_LOG_MASK.
constexpr uint32_t PLUGIN_LOG_MASK = 0x40;
extern "C" __attribute__((visibility("default"), format(printf, 1, 2))) void plugin_log(const char *format, ...);
