// soundhub's loop with the recording plug-in, one case a row: the driver's
// requests as the guest sends them, what the plug-in receives, the replies,
// playpos, and that hostile blocks read nothing outside guest memory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "audio_protocol.h"
#include "plugins/output_plugin.h"
#include "soundhub_fixture.h"

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// rfind from position 0 can match only at the start, so this is a prefix test.
std::vector<std::string> calls_starting(Soundhub &sh, const std::string &head) {
  std::vector<std::string> all = sh.plugin_calls(), some;
  for (const std::string &c : all)
    if (c.rfind(head, 0) == 0) some.push_back(c);
  return some;
}

// A format, then buffers of these region sizes, each answered once: every
// byte reaches the plug-in once and in order, and playpos counts them.
void plays_every_byte(Soundhub &sh) {
  // The format is written before its request byte goes out, since soundhub reads it from shared
  // memory when it serves the request.
  sh.set_format(22050, 16, 2);
  ASSERT_TRUE(sh.send({AUDIO_WAVE_FORMAT}));
  std::vector<uint8_t> sent;
  // The empty region in the middle must be passed over without ending the buffer. The first buffer
  // holds 10 + 0 + 33 + 17 = 60 bytes and the second 65, so playpos reads 60 and then 125. The
  // second is placed only after the first was answered, because both use the same block.
  for (const std::vector<uint32_t> &sizes : {std::vector<uint32_t>{10, 0, 33, 17}, std::vector<uint32_t>{1, 64}}) {
    std::vector<uint8_t> bytes = sh.place_wave(sizes);
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    ASSERT_TRUE(sh.send({AUDIO_WAVE_DATA}));
    ASSERT_TRUE(sh.replied());
    EXPECT_TRUE(sh.quiet(50));  // one reply per request
    EXPECT_EQ(sh.playpos(), sent.size());
  }
  EXPECT_EQ(sh.plugin_data(), sent);
  EXPECT_THAT(sh.plugin_calls(), Not(Contains(HasSubstr("pause"))));
}

// One row: the options its soundhub starts with, and the steps run after the handshake. A failed
// ASSERT inside run leaves only run.
struct LoopCase {
  const char *name;
  SoundhubOptions options;
  void (*run)(Soundhub &sh);
};

// The rows that share plays_every_byte differ only in the plug-in's script, so the same bytes,
// replies and playpos are expected however the plug-in takes its data.
const LoopCase kLoopCases[] = {
    {"WaveDataTotallingZeroIsAnsweredAtOnce", SoundhubOptions(),
     [](Soundhub &sh) {
       // Two ways to a total of zero: regions that are all empty, and no regions at all. Both
       // still owe the guest a reply, but no write may reach the plug-in.
       sh.set_wave({{kDataAt, 0}, {kDataAt + 64, 0}});
       ASSERT_TRUE(sh.send({AUDIO_WAVE_DATA}));
       EXPECT_TRUE(sh.replied());
       sh.set_wave({});
       ASSERT_TRUE(sh.send({AUDIO_WAVE_DATA}));
       EXPECT_TRUE(sh.replied());
       EXPECT_THAT(calls_starting(sh, "write"), IsEmpty());
       EXPECT_THAT(sh.log(), HasSubstr("bytestotal is zero\n"));
     }},
    {"TakingAllPlaysEveryByte", SoundhubOptions(), plays_every_byte},
    {"TakingOneAtATime", with_script({{"REC_PLUGIN_TAKES", "1"}}), plays_every_byte},
    {"TakingSevenAtATime", with_script({{"REC_PLUGIN_TAKES", "7"}}), plays_every_byte},
    {"TakingNothingNowAndThen", with_script({{"REC_PLUGIN_TAKES", "0,7,0,0,1,0,3"}}), plays_every_byte},
    {"WithADescriptorTakingOne", with_script({{"REC_PLUGIN_TAKES", "1"}, {"REC_PLUGIN_DESCRIPTOR", "1"}}),
     plays_every_byte},
    {"WithADescriptorTakingNothingNowAndThen",
     with_script({{"REC_PLUGIN_TAKES", "0,7,0,1"}, {"REC_PLUGIN_DESCRIPTOR", "1"}}), plays_every_byte},
    {"WithoutAWriteEntryDataIsConsumed", with_script({{"REC_PLUGIN_NULL", "write"}}),
     [](Soundhub &sh) {
       // With no write entry to call, the 100 + 28 bytes still count as played, so the guest gets
       // its reply and is not left waiting.
       sh.place_wave({100, 28});
       ASSERT_TRUE(sh.send({AUDIO_WAVE_DATA}));
       EXPECT_TRUE(sh.replied());
       EXPECT_EQ(sh.playpos(), 128u);
     }},
    {"WithoutPluginInfoEachRequestAdvancesPlayposAndIsAnswered", with_plugin(no_table_plugin()),
     [](Soundhub &sh) {
       sh.place_wave({100});
       ASSERT_TRUE(sh.send({AUDIO_WAVE_DATA}));
       EXPECT_TRUE(sh.replied());
       EXPECT_EQ(sh.playpos(), 100u);
       // playpos adds up over requests: 100 from the first buffer plus 30 + 20 makes 150.
       sh.place_wave({30, 20});
       ASSERT_TRUE(sh.send({AUDIO_WAVE_DATA}));
       EXPECT_TRUE(sh.replied());
       EXPECT_EQ(sh.playpos(), 150u);
       sh.set_format(11025, 8, 1);  // a format starts playpos again
       ASSERT_TRUE(sh.send({AUDIO_WAVE_FORMAT, AUDIO_RESTART}));
       // Neither request is answered, so the quiet wait is also what gives soundhub time to serve
       // them before playpos is read.
       EXPECT_TRUE(sh.quiet());
       EXPECT_EQ(sh.playpos(), 0u);
     }},
    {"PausedWritesNothingAndClearingItResumesWithoutAnotherByte", with_script({{"REC_PLUGIN_TAKES", "7"}}),
     [](Soundhub &sh) {
       std::vector<uint8_t> first = sh.place_wave({50});
       ASSERT_TRUE(sh.send({AUDIO_WAVE_DATA}));
       ASSERT_TRUE(sh.replied());
       // Set before the request is sent, so soundhub finds the flag already there when it takes up
       // the buffer.
       sh.set_paused(true);
       std::vector<uint8_t> second = sh.place_wave({20, 45});
       ASSERT_TRUE(sh.send({AUDIO_WAVE_DATA}));
       EXPECT_TRUE(sh.quiet(300));
       EXPECT_EQ(sh.plugin_data(), first);
       EXPECT_EQ(sh.playpos(), 50u);
       // Nothing is sent after this store, so soundhub has to notice the change in shared memory
       // by itself. The held 20 + 45 bytes then bring playpos from 50 to 115.
       sh.set_paused(false);
       EXPECT_TRUE(sh.replied());
       first.insert(first.end(), second.begin(), second.end());
       EXPECT_EQ(sh.plugin_data(), first);
       EXPECT_EQ(sh.playpos(), 115u);
       EXPECT_THAT(sh.log(), HasSubstr("paused:\n"));
     }},
    {"PausedWithADescriptorResumesToo", with_script({{"REC_PLUGIN_DESCRIPTOR", "1"}}),
     [](Soundhub &sh) {
       // The format opens a handle first, so here the pause is tested with an open device and a
       // plug-in that offers a descriptor.
       sh.set_format(22050, 16, 2);
       ASSERT_TRUE(sh.send({AUDIO_WAVE_FORMAT}));
       sh.set_paused(true);
       std::vector<uint8_t> bytes = sh.place_wave({33});
       ASSERT_TRUE(sh.send({AUDIO_WAVE_DATA}));
       EXPECT_TRUE(sh.quiet(300));
       EXPECT_THAT(calls_starting(sh, "write"), IsEmpty());
       sh.set_paused(false);
       EXPECT_TRUE(sh.replied());
       EXPECT_EQ(sh.plugin_data(), bytes);
     }},
    {"ResetDropsPendingDataWithoutAReply", SoundhubOptions(),
     [](Soundhub &sh) {
       sh.set_format(22050, 16, 2);
       ASSERT_TRUE(sh.send({AUDIO_WAVE_FORMAT}));
       // The pause keeps the 40 bytes pending, so the reset that follows in the same send finds
       // something to drop.
       sh.set_paused(true);
       sh.place_wave({40});
       ASSERT_TRUE(sh.send({AUDIO_WAVE_DATA, AUDIO_RESET}));
       // The pause may be cleared only after the reset has reached the plug-in; earlier, the
       // pending bytes could be played first and answered.
       ASSERT_TRUE(sh.wait_call("reset h1"));
       sh.set_paused(false);
       EXPECT_TRUE(sh.quiet());
       EXPECT_THAT(calls_starting(sh, "write"), IsEmpty());
       std::vector<uint8_t> bytes = sh.place_wave({12});
       ASSERT_TRUE(sh.send({AUDIO_WAVE_DATA}));
       EXPECT_TRUE(sh.replied());
       // Only the 12 new bytes are on record, so none of the dropped 40 came through late.
       EXPECT_EQ(sh.plugin_data(), bytes);
     }},
    {"AWriteAnsweringMoreThanAskedEndsIt", with_script({{"REC_PLUGIN_TAKES", "more"}}),
     [](Soundhub &sh) {
       sh.place_wave({16});
       ASSERT_TRUE(sh.send({AUDIO_WAVE_DATA}));
       // Soundhub ends by itself here, with status 0, and the bytes of the faulty answer are not
       // added to playpos.
       EXPECT_EQ(sh.exit_status(), 0);
       EXPECT_THAT(sh.log(), HasSubstr("Warning: wrote too many bytes\n"));
       EXPECT_EQ(sh.playpos(), 0u);
     }},
    {"ASecondFormatClosesTheFirstHandle", SoundhubOptions(),
     [](Soundhub &sh) {
       sh.set_format(22050, 16, 2);
       // An empty buffer is answered without playing, which makes its reply a marker: requests are
       // served in order, so the format before it has been read and the block may be overwritten.
       sh.set_wave({});
       ASSERT_TRUE(sh.send({AUDIO_WAVE_FORMAT, AUDIO_WAVE_DATA}));
       ASSERT_TRUE(sh.replied());  // the format has been read
       sh.set_format(11025, 8, 1);
       ASSERT_TRUE(sh.send({AUDIO_WAVE_FORMAT, AUDIO_CLOSE}));
       EXPECT_TRUE(sh.quiet());
       // The first getcaps belongs to start-up, and each open has one of its own before it. The
       // old handle is closed before the second format is opened, and the close request then ends
       // h2.
       EXPECT_THAT(sh.plugin_calls(), ElementsAre("getcaps", "getcaps", "open 22050 16 2 -> h1", "poll h1", "close h1",
                                                  "getcaps", "open 11025 8 1 -> h2", "poll h2", "close h2"));
     }},
    {"OtherBytesAreLoggedOnly", SoundhubOptions(),
     [](Soundhub &sh) {
       // After the handshake even a client-up byte gets no reply. The single getcaps from start-up
       // shows that none of the four reached the plug-in.
       ASSERT_TRUE(sh.send({AUDIO_RESTART, 9, 0, AUDIO_CLIENT_UP}));
       EXPECT_TRUE(sh.quiet());
       std::string log = sh.log();
       EXPECT_THAT(log, HasSubstr("Got restart request\n"));
       EXPECT_THAT(log, HasSubstr("Got unknown request: 9\n"));
       EXPECT_THAT(log, HasSubstr("Got unknown request: 0\n"));
       EXPECT_THAT(sh.plugin_calls(), ElementsAre("getcaps"));
     }},
};

// googletest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const LoopCase &c, std::ostream *os) { *os << c.name; }

class SoundhubLoop : public ::testing::TestWithParam<LoopCase> {};

TEST_P(SoundhubLoop, Serves) {
  Soundhub sh;
  ASSERT_TRUE(sh.start_up(GetParam().options));
  GetParam().run(sh);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Requests, SoundhubLoop, ::testing::ValuesIn(kLoopCases),
                         [](const ::testing::TestParamInfo<LoopCase> &i) { return i.param.name; });

// Hostile blocks: each is answered 2 at once with nothing read, and the next
// good buffer plays as if nothing happened.
struct HostileCase {
  const char *name;
  // The address given in the handshake. Where it lies outside guest memory, make must not write a
  // block there.
  uint32_t block_at;
  void (*make)(Soundhub &sh);
};

constexpr uint32_t kEndBlock = kGuestBytes - sizeof(audioShareBlock);  // the fixed part just fits

// Each row breaks one bound. A region at kGuestBytes - 8 of 16 bytes runs 8 past the end.
// 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, and kDataAt + 0xFFFFFFF0 wraps to 0x7FF0, so a check
// on a 32-bit sum alone would accept both. With kEndBlock the region list would start exactly at
// the end of memory.
const HostileCase kHostile[] = {
    {"BlockOutsideMemory", kGuestBytes - 10, [](Soundhub &) {}},
    {"BlockBeyondMemory", 0xFFFFF000u, [](Soundhub &) {}},
    {"RegionListBeyondMemory", kEndBlock,
     [](Soundhub &sh) { sh.set_wave({{kDataAt, 16}, {kDataAt + 32, 16}}, -1, -1, kEndBlock); }},
    {"RegionOutsideMemory", kBlockAt, [](Soundhub &sh) { sh.set_wave({{kDataAt, 16}, {kGuestBytes - 8, 16}}); }},
    {"RegionWrapping", kBlockAt, [](Soundhub &sh) { sh.set_wave({{0xFFFFFFF0u, 0x20}}); }},
    {"RegionSizeNear4G", kBlockAt, [](Soundhub &sh) { sh.set_wave({{kDataAt, 0xFFFFFFF0u}}); }},
    {"MoreRegionsUsedThanAvailable", kBlockAt, [](Soundhub &sh) { sh.set_wave({{kDataAt, 16}, {kDataAt + 32, 16}}, 1, 2); }},
    {"MoreThan256RegionsUsed", kBlockAt,
     [](Soundhub &sh) {
       // All 300 regions are the same four bytes inside memory, so only their number is out of
       // range.
       std::vector<edds_region> many(300, edds_region{kDataAt, 4});
       sh.set_wave(many);
     }},
};

void PrintTo(const HostileCase &c, std::ostream *os) { *os << c.name; }

class SoundhubHostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(SoundhubHostile, ReadsNothingAndGoesOn) {
  const HostileCase &c = GetParam();
  Soundhub sh;
  ASSERT_TRUE(sh.start_up({}, c.block_at));
  // Marks the start of the data area where several rows point, so any byte read from there by
  // mistake would show in the plug-in's data.
  for (uint32_t at = kDataAt; at < kDataAt + 64; ++at) sh.mem[at] = 0xEE;
  c.make(sh);
  ASSERT_TRUE(sh.send({AUDIO_WAVE_DATA}));
  EXPECT_TRUE(sh.replied());
  EXPECT_TRUE(sh.quiet(50));
  EXPECT_THAT(calls_starting(sh, "write"), IsEmpty());
  EXPECT_EQ(sh.plugin_data(), std::vector<uint8_t>{});
  // The refused block must not end the session, since the same soundhub serves the good buffer
  // below.
  EXPECT_THAT(sh.log(), Not(HasSubstr("Shutdown")));
  // The guest may name a good block unasked; a good buffer then plays.
  ASSERT_TRUE(sh.send({AUDIO_NEW_BLOCK, uint8_t(kBlockAt), uint8_t(kBlockAt >> 8), 0, 0}));
  // Puts the good buffer past the marked bytes, so the two cannot be confused.
  sh.next_free = kDataAt + 0x100;
  std::vector<uint8_t> bytes = sh.place_wave({24, 8});
  ASSERT_TRUE(sh.send({AUDIO_WAVE_DATA}));
  EXPECT_TRUE(sh.replied());
  EXPECT_EQ(sh.plugin_data(), bytes);
  // 24 + 8 = 32, so the refused request added nothing to playpos.
  EXPECT_EQ(sh.playpos(), 32u);
}

INSTANTIATE_TEST_SUITE_P(Blocks, SoundhubHostile, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<HostileCase> &i) { return i.param.name; });

}  // namespace
