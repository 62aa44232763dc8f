// A soundhub of the test's own: a child process running soundhub_main on a
// socketpair in place of the packet device (through zpip_device) and on a
// memory image file that the test fills and reads as the guest's driver.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "guest/guest_memory.h"  // edds_region

constexpr uint32_t kGuestBytes = 0x100000;
constexpr uint32_t kBlockAt = 0x1000;
constexpr uint32_t kDataAt = 0x8000;  // wave data from here up

struct SoundhubOptions {
  std::vector<std::string> argv;  // empty: the monitor's command line for the image
  std::string plugin;             // VEXAL_AUDIO_PLUGIN: "" the recording plug-in, "-" unset
  std::vector<std::pair<std::string, std::string>> env;  // the plug-in's script
  bool device_opens = true;
};
// The options of a start: a command line, another plug-in, the recording
// plug-in's script, no packet device.
SoundhubOptions with_argv(std::vector<std::string> argv);
SoundhubOptions with_plugin(std::string plugin);
SoundhubOptions with_script(std::vector<std::pair<std::string, std::string>> env);
SoundhubOptions without_device();
std::string recording_plugin();
std::string no_table_plugin();
std::string unbound_plugin();

struct Soundhub {
  pid_t pid = -1;
  int guest = -1;  // the test's end of the device
  int image_fd = -1;
  uint8_t *mem = nullptr;
  std::string dir;  // the log, the plug-in's record
  uint32_t next_free = kDataAt;

  bool start(SoundhubOptions options = {});
  // Answers client-up and the block request with the block's address.
  bool handshake(uint32_t block_at = kBlockAt);
  // start() and handshake().
  bool start_up(SoundhubOptions options = {}, uint32_t block_at = kBlockAt);

  bool send(std::initializer_list<uint8_t> bytes);
  // The next byte from soundhub; false after timeout_ms or at its end.
  bool next(uint8_t *byte, int timeout_ms = 5000);
  // Whether the reply 2 comes within timeout_ms; quiet(): whether nothing does.
  bool replied(int timeout_ms = 5000);
  bool quiet(int timeout_ms = 200);
  // Its exit status once it ended by itself (-1 after 5 s).
  int exit_status();
  ~Soundhub();

  // The block's fields.
  void set_format(uint32_t rate, uint16_t bits, uint16_t channels);
  void set_paused(bool paused);
  uint32_t playpos();
  const uint8_t *caps();
  // The wave data: the regions given, the counts as given (-1: the number of regions).
  void set_wave(const std::vector<edds_region> &regions, int avail = -1, int used = -1, uint32_t block_at = kBlockAt);
  // Bytes in regions of these sizes in guest memory, as the block's wave
  // data: those of content, or of a pattern; answers them in order.
  std::vector<uint8_t> place_wave(const std::vector<uint32_t> &sizes, const uint8_t *content = nullptr);

  std::string log();
  std::vector<std::string> plugin_calls();
  // Waits until the plug-in has had this call (false after 5 s).
  bool wait_call(const std::string &call);
  std::vector<uint8_t> plugin_data();
};
