// What soundhub exchanges with the guest's audio driver on the packet
// device: single request and answer bytes, and where it binds.
#pragma once

#include <cstdint>

enum : uint8_t {
  AUDIO_CLIENT_UP = 1,    // both ways: soundhub is up; the driver answers it
  AUDIO_WAVE_DATA = 2,    // guest: the block's edds holds data; soundhub: all of it played
  AUDIO_NEW_BLOCK = 3,    // soundhub asks for the block; the guest answers 3, then its address
  AUDIO_WAVE_FORMAT = 4,  // guest: the block's format is new
  AUDIO_RESET = 5,        // guest: drop pending data, reset the device
  AUDIO_CLOSE = 6,        // guest: close the device
  AUDIO_RESTART = 8,      // guest: logged only
};

constexpr uint16_t SOUNDHUB_IO_BASE = 0x50C;
constexpr uint8_t SOUNDHUB_IRQ = 14;
