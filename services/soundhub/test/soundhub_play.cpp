// soundhub_play PLUGIN RATE BITS CHANNELS RAW_FILE REGIONS: plays the raw
// file's bytes through a soundhub of its own with the plug-in, as the
// guest's driver would: the format, then the bytes as one buffer of REGIONS
// regions in guest memory, answered once; then close and the session's end.
// Exit status 0 when playpos counted every byte and soundhub ended cleanly.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio_protocol.h"
#include "soundhub_fixture.h"

int main(int argc, char **argv) {
  if (argc != 7) {
    fprintf(stderr, "usage: soundhub_play PLUGIN RATE BITS CHANNELS RAW_FILE REGIONS\n");
    return 2;
  }
  std::ifstream in(argv[5], std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  uint32_t regions = uint32_t(atoi(argv[6]));
  if (bytes.empty() || regions == 0 || bytes.size() > kGuestBytes - kDataAt - 16 * regions) {
    fprintf(stderr, "soundhub_play: %zu bytes in %u regions do not fit\n", bytes.size(), regions);
    return 2;
  }
  Soundhub sh;
  SoundhubOptions options = with_plugin(argv[1]);
  if (!sh.start_up(options)) {
    fprintf(stderr, "soundhub_play: no handshake\n");
    return 1;
  }
  sh.set_format(uint32_t(atoi(argv[2])), uint16_t(atoi(argv[3])), uint16_t(atoi(argv[4])));
  std::vector<uint32_t> sizes;
  for (uint32_t i = 0; i < regions; ++i) sizes.push_back(uint32_t(bytes.size() / regions));
  sizes.back() += uint32_t(bytes.size() % regions);
  sh.place_wave(sizes, bytes.data());
  if (!sh.send({AUDIO_WAVE_FORMAT, AUDIO_WAVE_DATA}) || !sh.replied(30000)) {
    fprintf(stderr, "soundhub_play: no reply\n%s", sh.log().c_str());
    return 1;
  }
  if (sh.playpos() != bytes.size()) {
    fprintf(stderr, "soundhub_play: playpos %u after %zu bytes\n", sh.playpos(), bytes.size());
    return 1;
  }
  sh.send({AUDIO_CLOSE});
  close(sh.guest);
  sh.guest = -1;
  int status = sh.exit_status();
  if (status != 0) {
    fprintf(stderr, "soundhub_play: soundhub ended with %d\n%s", status, sh.log().c_str());
    return 1;
  }
  printf("played %zu bytes in %u regions\n", bytes.size(), regions);
  return 0;
}
