// soundhub's start: the command line, the packet device, the mapping, the
// handshake and the plug-in, each failure with its exit status and log line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "audio_protocol.h"
#include "plugins/output_plugin.h"
#include "soundhub_fixture.h"

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// One row: how soundhub is started, how far the test goes along with it, and how it must end.
struct StartCase {
  const char *name;
  SoundhubOptions options;
  int handshake_steps;  // 0 none, 1 a wrong client-up answer, 2 the whole handshake
  int status;
  const char *logged;   // a line of the log; null when no log is set up
};

// The statuses tell the failing step: 1 argument count, 2 to 4 the three arguments, 5 the device,
// 6 the mapping, 7 the handshake, 8 and 9 the plug-in. The numbers logged are errno values: 2 is
// ENOENT from fake_open, 22 is EINVAL for mapping zero bytes, 9 is EBADF for a descriptor that is
// not open. 0x100000000 is the first size that does not fit 32 bits.
std::vector<StartCase> start_cases() {
  return {
      {"NoArguments", with_argv({"soundhub"}), 0, 1, nullptr},
      {"OneArgumentTooMany", with_argv({"soundhub", "0x3", "0x5", "0x40000", "x"}), 0, 1, nullptr},
      {"VmIdWithTrailingCharacters", with_argv({"soundhub", "3x", "0x5", "0x40000"}), 0, 2, "Error getting vm86pid"},
      {"DescriptorWithTrailingCharacters", with_argv({"soundhub", "0x3", "0x5q", "0x40000"}), 0, 3, "Error getting mmap_fd"},
      {"EmptyDescriptor", with_argv({"soundhub", "0x3", "", "0x40000"}), 0, 3, "Error getting mmap_fd"},
      {"MemorySizeWithTrailingCharacters", with_argv({"soundhub", "0x3", "0x5", "256k"}), 0, 4, "Error getting memsize"},
      {"MemorySizeAbove32Bits", with_argv({"soundhub", "0x3", "0x5", "0x100000000"}), 0, 4, "Error getting memsize"},
      {"NoMemory", with_argv({"soundhub", "3", "0", "0"}), 0, 6, "map winphys failed: 22"},
      {"NoPacketDevice", without_device(), 0, 5, "Couldn't open /var/daxholm/vxldev/zpip, errno: 2"},
      {"DescriptorNotOpen", with_argv({"soundhub", "3", "999", "0x40000"}), 0, 6, "map winphys failed: 9"},
      {"WrongClientUpAnswer", SoundhubOptions(), 1, 7, "Client up response expected"},
      {"NoPluginSetting", with_plugin("-"), 2, 8, "VEXAL_AUDIO_PLUGIN undefined"},
      {"PluginNotThere", with_plugin("/nonexistent/plugin.so"), 2, 9, "/nonexistent/plugin.so: cannot open shared object"},
      {"PluginWithAnUnboundSymbol", with_plugin(unbound_plugin()), 2, 9, "undefined symbol: soundhub_test_defined_nowhere"},
  };
}

void PrintTo(const StartCase &c, std::ostream *os) { *os << c.name; }

class SoundhubStart : public ::testing::TestWithParam<StartCase> {};

// Uses start and not start_up, because most rows end before a handshake could complete.
TEST_P(SoundhubStart, EndsWithItsStatus) {
  const StartCase &c = GetParam();
  Soundhub sh;
  ASSERT_TRUE(sh.start(c.options));
  if (c.handshake_steps == 1) {
    uint8_t b;
    ASSERT_TRUE(sh.next(&b));
    EXPECT_EQ(b, AUDIO_CLIENT_UP);
    // Any byte but the client-up answer would do here.
    ASSERT_TRUE(sh.send({AUDIO_WAVE_DATA}));
  } else if (c.handshake_steps == 2) {
    ASSERT_TRUE(sh.handshake());
  }
  EXPECT_EQ(sh.exit_status(), c.status);
  if (c.logged) EXPECT_THAT(sh.log(), HasSubstr(c.logged));
  else EXPECT_EQ(sh.log(), "");
}

INSTANTIATE_TEST_SUITE_P(Statuses, SoundhubStart, ::testing::ValuesIn(start_cases()),
                         [](const ::testing::TestParamInfo<StartCase> &i) { return i.param.name; });

// Goes through the handshake by hand instead of calling handshake, to give a wrong answer in the
// middle of it.
TEST(SoundhubStartUp, HandshakeThenTheBlocksCapabilitiesFromThePlugin) {
  Soundhub sh;
  ASSERT_TRUE(sh.start());
  uint8_t b;
  ASSERT_TRUE(sh.next(&b));
  EXPECT_EQ(b, AUDIO_CLIENT_UP);
  ASSERT_TRUE(sh.send({AUDIO_CLIENT_UP}));
  // Any answer but 3 is asked again.
  ASSERT_TRUE(sh.next(&b));
  EXPECT_EQ(b, AUDIO_NEW_BLOCK);
  // Unlike a wrong client-up answer, which ends soundhub with status 7, a wrong answer here only
  // brings the block request again.
  ASSERT_TRUE(sh.send({AUDIO_WAVE_FORMAT}));
  ASSERT_TRUE(sh.next(&b));
  EXPECT_EQ(b, AUDIO_NEW_BLOCK);
  ASSERT_TRUE(sh.send({AUDIO_NEW_BLOCK, uint8_t(kBlockAt), uint8_t(kBlockAt >> 8), 0, 0}));
  // The capabilities are in the block before the first request is served.
  ASSERT_TRUE(sh.send({AUDIO_RESTART}));
  ASSERT_TRUE(sh.send({AUDIO_CLOSE}));
  // Neither request has a reply, so this wait gives soundhub time to serve both before the block,
  // the calls and the log are read.
  EXPECT_TRUE(sh.quiet());
  audioserver caps;
  memcpy(&caps, sh.caps(), sizeof caps);
  EXPECT_EQ(caps.minSample, 1111);
  EXPECT_EQ(caps.maxSample, 2222);
  EXPECT_EQ(caps.bitsPerSample, 0x3);
  EXPECT_EQ(caps.channels, 2);
  // No format was sent, so the close request reaches the plug-in with h0 and no open comes before
  // it.
  EXPECT_THAT(sh.plugin_calls(), ElementsAre("getcaps", "close h0"));
  std::string log = sh.log();
  EXPECT_THAT(log, HasSubstr("Starting audio server: soundhub 0x3 "));
  // The address is logged in hex without a prefix: 1000 is kBlockAt.
  EXPECT_THAT(log, HasSubstr("addr is: 1000\n"));
  EXPECT_THAT(log, HasSubstr("Got restart request\n"));
  EXPECT_THAT(log, Not(HasSubstr("Failed to get sound device capabilities")));
}

// The failure is only logged: the format is still opened and all 40 bytes arrive.
TEST(SoundhubStartUp, FailedCapabilitiesAreLoggedAndPlayingGoesOn) {
  Soundhub sh;
  ASSERT_TRUE(sh.start_up(with_script({{"REC_PLUGIN_CAPS", "fail"}})));
  sh.set_format(22050, 16, 2);
  std::vector<uint8_t> bytes = sh.place_wave({40});
  ASSERT_TRUE(sh.send({AUDIO_WAVE_FORMAT, AUDIO_WAVE_DATA}));
  EXPECT_TRUE(sh.replied());
  EXPECT_EQ(sh.plugin_data(), bytes);
  EXPECT_THAT(sh.log(), HasSubstr("Failed to get sound device capabilities,using generic configuration\n"));
}

TEST(SoundhubStartUp, TheSessionsEndEndsIt) {
  Soundhub sh;
  ASSERT_TRUE(sh.start_up());
  close(sh.guest);
  // Keeps the destructor from closing the same number again, which could by then belong to another
  // file.
  sh.guest = -1;
  EXPECT_EQ(sh.exit_status(), 0);
  EXPECT_THAT(sh.log(), HasSubstr("Shutdown: DOS process exit\n"));
}

// The same end of the stream gives status 0 once soundhub is serving, but 7 while the handshake is
// unfinished.
TEST(SoundhubStartUp, TheSessionsEndDuringTheHandshakeIsStatus7) {
  Soundhub sh;
  ASSERT_TRUE(sh.start());
  uint8_t b;
  ASSERT_TRUE(sh.next(&b));
  ASSERT_TRUE(sh.send({AUDIO_CLIENT_UP}));
  ASSERT_TRUE(sh.next(&b));
  // Only the first of the four address bytes is sent, so soundhub is still waiting for the rest
  // when the stream ends.
  ASSERT_TRUE(sh.send({AUDIO_NEW_BLOCK, 0}));  // half the address
  close(sh.guest);
  sh.guest = -1;
  EXPECT_EQ(sh.exit_status(), 7);
  EXPECT_THAT(sh.log(), HasSubstr("Block address expected\n"));
}

}  // namespace
