// ossout through its table, loaded as soundhub loads it, on the fake OSS
// device this program links (fake_oss.cpp): the requests it makes of the
// device, what it writes, what it reports.
#include <dlfcn.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plugins/output_plugin.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Collects what the plug-in logs. Being global it outlives a test, so SetUp clears it, and tests
// clear it again where earlier lines would disturb an exact match.
std::vector<std::string> plugin_lines;

// The plug-in calls plugin_log without defining it; this definition in the test program serves it,
// so name and linkage must match. Lines are cut at 255 characters.
extern "C" void plugin_log(const char *format, ...) {
  char line[256];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  plugin_lines.push_back(line);
}

namespace {

// The settings that script the fake. FAKE_OSS_LOG and FAKE_OSS_DATA are absent because SetUp gives
// them a new value for each test.
const char *const kFakeSettings[] = {"FAKE_OSS_SPACE",    "FAKE_OSS_BLKSIZE", "FAKE_OSS_RATES",
                                     "FAKE_OSS_FORMATS",  "FAKE_OSS_CHANNELS", "FAKE_OSS_FAIL"};

// A file that does not exist reads as an empty string, which is how "no requests" and "nothing
// written" look to the tests.
std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class OssoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // RTLD_NOW makes an unresolved symbol fail here, not in the middle of a test.
    library = dlopen(OSSOUT_PLUGIN, RTLD_NOW);
    ASSERT_NE(library, nullptr) << dlerror();
    auto info = reinterpret_cast<plugin_info_function>(dlsym(library, PLUGIN_INFO_SYMBOL));
    ASSERT_NE(info, nullptr);
    oss = info();
    ASSERT_NE(oss, nullptr);
    // mkdtemp replaces the X's in place, so this has to be a writable array.
    char dir_template[] = "/tmp/ossout-test.XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir = dir_template;
    // The environment belongs to the whole process, so a setting from an earlier test would
    // otherwise still script the device.
    for (const char *name : kFakeSettings) unsetenv(name);
    setenv("FAKE_OSS_LOG", (dir + "/requests").c_str(), 1);
    setenv("FAKE_OSS_DATA", (dir + "/data").c_str(), 1);
    plugin_lines.clear();
  }
  void TearDown() override {
    // rmdir needs an empty directory. Either file may be missing, and a failing unlink does no
    // harm.
    unlink((dir + "/requests").c_str());
    unlink((dir + "/data").c_str());
    rmdir(dir.c_str());
  }

  // The device's requests since the last call.
  std::vector<std::string> requests() {
    std::vector<std::string> lines;
    std::istringstream in(slurp(dir + "/requests"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Removing the log is what starts the next list afresh; the fake opens it anew for each line
    // and creates it again. data() has no such step, so its file keeps growing until a test
    // unlinks it.
    unlink((dir + "/requests").c_str());
    return lines;
  }
  std::string data() { return slurp(dir + "/data"); }

  void *open_stream(uint32_t rate, uint16_t bits, uint16_t channels) {
    fmt_struct format{rate, bits, channels};
    return oss->open(&format);
  }

  void *library = nullptr;
  const outputplugin *oss = nullptr;
  std::string dir;
};

// The values run 1, 8, 15 and so on and repeat only after 256 bytes, so lost or shifted data shows
// up in a comparison.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + 1);
  return bytes;
}

TEST_F(OssoutTest, ExportsPluginInfoAlone) {
  EXPECT_EQ(oss->pause, nullptr);
  // plugin_log is in the list because the plug-in must use its host's and not bring its own.
  for (const char *name : {"oss_open", "oss_write", "oss_poll", "oss_reset", "oss_close", "oss_caps",
                           "oss_fragment_setting", "plugin_log"})
    EXPECT_EQ(dlsym(library, name), nullptr) << name;
}

struct StreamCase {
  uint32_t rate;
  uint16_t bits, channels;
  const char *setfmt, *stereo, *fragments;
};
// The upper half of the fragment setting is rate * channels * bytes per sample / 1024, the lower
// half the shift 8. For 22050 Hz, 16 bits, stereo: 88200 / 1024 = 86 = 0x56. 1000 Hz in 8-bit mono
// gives 0 and is raised to 2. SETFMT shows 16 and 8 because AFMT_S16_LE is 0x10 and AFMT_U8 is
// 0x08.
const StreamCase kStreams[] = {
    {22050, 16, 2, "SETFMT 16", "STEREO 1", "SETFRAGMENT 0x00560008"},   // 86 fragments of 256
    {11025, 8, 1, "SETFMT 8", "STEREO 0", "SETFRAGMENT 0x000a0008"},
    {44100, 16, 2, "SETFMT 16", "STEREO 1", "SETFRAGMENT 0x00ac0008"},
    {1000, 8, 1, "SETFMT 8", "STEREO 0", "SETFRAGMENT 0x00020008"},      // at least 2 fragments
    {2000000000, 16, 2, "SETFMT 16", "STEREO 1", "SETFRAGMENT 0x7fff0008"},  // at most 0x7FFF, no wrap
};

TEST_F(OssoutTest, OpenSetsTheStreamUp) {
  for (const StreamCase &c : kStreams) {
    void *h = open_stream(c.rate, c.bits, c.channels);
    ASSERT_NE(h, nullptr) << c.rate;
    // The fake records a value before it clamps it, so even 2000000000 appears as the rate asked
    // for.
    EXPECT_THAT(requests(), ElementsAre("open", "RESET", c.setfmt, c.stereo, "SPEED " + std::to_string(c.rate),
                                        c.fragments, "GETBLKSIZE"))
        << c.rate;
    EXPECT_EQ(oss->close(h), 0);
    EXPECT_THAT(requests(), ElementsAre("close"));
  }
  EXPECT_THAT(plugin_lines, ::testing::Contains("fragsize: 256\n"));
}

TEST_F(OssoutTest, UnplayableFormatsGiveNoHandleAndTheirDataIsConsumed) {
  // The last rate is INT_MAX + 1, the first that the speed request's int cannot carry.
  const fmt_struct kUnplayable[] = {{22050, 12, 2}, {22050, 0, 1}, {22050, 16, 0}, {22050, 16, 3},
                                    {0, 16, 2},     {0x80000000u, 8, 1}};
  std::vector<uint8_t> bytes = pattern(100);
  for (const fmt_struct &f : kUnplayable) {
    plugin_lines.clear();
    EXPECT_EQ(oss->open(&f), nullptr) << f.samplerate << " " << f.bitspersample << " " << f.channels;
    EXPECT_THAT(plugin_lines, ElementsAre(HasSubstr("oss_open: no device for")));
    // A caller whose open failed holds a null handle; write reports all 100 bytes as taken so that
    // the stream can run on.
    EXPECT_EQ(oss->write(nullptr, bytes.data(), 100), 100);
  }
  // The format is checked before the device is opened, so not even an "open" is recorded.
  EXPECT_THAT(requests(), IsEmpty());
  EXPECT_EQ(data(), "");
}

TEST_F(OssoutTest, AFailedOpenGivesNoHandle) {
  setenv("FAKE_OSS_FAIL", "open", 1);
  EXPECT_EQ(open_stream(22050, 16, 2), nullptr);
  // The fake records the request before failing it; no "close" follows, as there is no descriptor.
  EXPECT_THAT(requests(), ElementsAre("open"));
}

TEST_F(OssoutTest, FailedSetupRequestsAreIgnoredButARefusedFormatIsLogged) {
  // GETBLKSIZE is left out, so the fragment size is still read back and logged as 256.
  setenv("FAKE_OSS_FAIL", "RESET,SETFMT,STEREO,SPEED,SETFRAGMENT", 1);
  void *h = open_stream(22050, 16, 2);
  ASSERT_NE(h, nullptr);
  EXPECT_THAT(plugin_lines, ElementsAre("SETFMT failed\n", "fragsize: 256\n"));
  oss->close(h);
}

struct WriteCase {
  const char *name;
  const char *space;  // FAKE_OSS_SPACE
  const char *fail;   // FAKE_OSS_FAIL
  int32_t taken;      // of 4096 bytes
  size_t written;     // bytes the device got
};
// The device takes the smaller of its free bytes and the count: 3 * 256 = 768 of 4096, while 32 *
// 256 = 8192 leaves room for everything. In the failing rows taken and written differ, because
// data the device refuses still counts as consumed.
const WriteCase kWrites[] = {
    {"no free fragment", "0:256", "", 0, 0},
    {"three free fragments", "3:256", "", 768, 768},
    {"room for all", "32:256", "", 4096, 4096},
    {"failing GETOSPACE takes the whole count", "3:256", "GETOSPACE", 4096, 0},
    {"failing GETBLKSIZE still plays", "3:256", "GETBLKSIZE", 768, 768},
    {"failing write consumes the amount asked", "3:256", "write", 768, 0},
};

TEST_F(OssoutTest, WritesTakeWhatTheDeviceHasRoomFor) {
  std::vector<uint8_t> bytes = pattern(4096);
  for (const WriteCase &c : kWrites) {
    // Both settings must be in place before the open, since GETBLKSIZE is asked for there and not
    // during the write.
    setenv("FAKE_OSS_SPACE", c.space, 1);
    setenv("FAKE_OSS_FAIL", c.fail, 1);
    void *h = open_stream(22050, 16, 2);
    ASSERT_NE(h, nullptr) << c.name;
    // Drops the requests made by the open, so that seen[0] below is the first one of the write;
    // the unlink does the same for the previous case's data.
    requests();
    unlink((dir + "/data").c_str());
    EXPECT_EQ(oss->write(h, bytes.data(), 4096), c.taken) << c.name;
    EXPECT_EQ(data(), std::string(bytes.begin(), bytes.begin() + long(c.written))) << c.name;
    std::vector<std::string> seen = requests();
    ASSERT_FALSE(seen.empty()) << c.name;
    EXPECT_EQ(seen[0], "GETOSPACE") << c.name;
    oss->close(h);
  }
}

TEST_F(OssoutTest, AFailingGetospaceIsLogged) {
  setenv("FAKE_OSS_FAIL", "GETOSPACE", 1);
  void *h = open_stream(11025, 8, 1);
  // Opening logged its "fragsize" line, which would break the exact match below.
  plugin_lines.clear();
  uint8_t b[8] = {};
  EXPECT_EQ(oss->write(h, b, 8), 8);
  // The 5 is EIO, the error the fake sets for a scripted failure.
  EXPECT_THAT(plugin_lines, ElementsAre("ioctl returned: 5\n"));
  oss->close(h);
}

TEST_F(OssoutTest, PollGivesTheDescriptorWithoutEventsAndNoHandler) {
  void *h = open_stream(22050, 16, 2);
  // events starts as POLLIN to show that poll clears it; the -1 shows that fd is filled in.
  pollfd entry{-1, POLLIN, 0};
  EXPECT_EQ(oss->poll(h, &entry), nullptr);
  EXPECT_GE(entry.fd, 0);
  EXPECT_EQ(entry.events, 0);
  pollfd none{-1, 0, 0};
  EXPECT_EQ(oss->poll(nullptr, &none), nullptr);
  // A null handle leaves the entry untouched.
  EXPECT_EQ(none.fd, -1);
  oss->close(h);
}

TEST_F(OssoutTest, ResetReplaysTheStreamsSettings) {
  void *h = open_stream(11025, 8, 1);
  requests();
  oss->reset(h);
  // The same sequence as on opening, without the "open": the settings come from the handle, not
  // from a new format.
  EXPECT_THAT(requests(), ElementsAre("RESET", "SETFMT 8", "STEREO 0", "SPEED 11025", "SETFRAGMENT 0x000a0008",
                                      "GETBLKSIZE"));
  setenv("FAKE_OSS_FAIL", "SETFMT", 1);
  plugin_lines.clear();
  oss->reset(h);
  EXPECT_THAT(plugin_lines, ElementsAre("SETFMT failed in oss_reset()\n", "fragsize: 256\n"));
  // Neither reset nor close may trip over the null handle that a failed open leaves behind.
  oss->reset(nullptr);
  oss->close(h);
  EXPECT_EQ(oss->close(nullptr), 0);
}

struct CapsCase {
  const char *name;
  const char *rates, *formats, *channels, *fail;
  int32_t result;
  audioserver want;  // the version fields and flags start as 1, 2 and 0x99
};
// Formats are hexadecimal: 18 is AFMT_U8 (0x08) with AFMT_S16_LE (0x10) and gives 0x1 | 0x2 = 0x3.
// Rates are 4000 and 48000 clamped to the range, so 5000:44100 gives just these two. A refused
// request gives 0, but without a device the 7s stay, as nothing is filled in.
const CapsCase kCaps[] = {
    {"the device's answers", "4000:48000", "18", "2", "", 0, {1, 2, 4000, 48000, 0x3, 2, 0x99}},
    {"a narrower device", "5000:44100", "8", "1", "", 0, {1, 2, 5000, 44100, 0x1, 1, 0x99}},
    {"16-bit only", "8000:22050", "10", "2", "", 0, {1, 2, 8000, 22050, 0x2, 2, 0x99}},
    {"failed requests", "4000:48000", "18", "2", "SPEED,GETFMTS", 0, {1, 2, 0, 0, 0, 2, 0x99}},
    {"no device", "4000:48000", "18", "2", "open", 1, {1, 2, 7, 7, 7, 7, 0x99}},
};

TEST_F(OssoutTest, CapsComeFromTheDevicesAnswers) {
  for (const CapsCase &c : kCaps) {
    setenv("FAKE_OSS_RATES", c.rates, 1);
    setenv("FAKE_OSS_FORMATS", c.formats, 1);
    setenv("FAKE_OSS_CHANNELS", c.channels, 1);
    setenv("FAKE_OSS_FAIL", c.fail, 1);
    audioserver caps{1, 2, 7, 7, 7, 7, 0x99};
    EXPECT_EQ(oss->getcaps(&caps), c.result) << c.name;
    EXPECT_EQ(caps.versionMajor, c.want.versionMajor) << c.name;
    EXPECT_EQ(caps.versionMinor, c.want.versionMinor) << c.name;
    EXPECT_EQ(caps.minSample, c.want.minSample) << c.name;
    EXPECT_EQ(caps.maxSample, c.want.maxSample) << c.name;
    EXPECT_EQ(caps.bitsPerSample, c.want.bitsPerSample) << c.name;
    EXPECT_EQ(caps.channels, c.want.channels) << c.name;
    EXPECT_EQ(caps.flags, c.want.flags) << c.name;
  }
  // The lines of all five cases add up here; only "failed requests" logs any, since a device that
  // cannot be opened is reported by the result alone.
  EXPECT_THAT(plugin_lines, ElementsAreArray({"SNDCTL_DSP_SPEED failed for 4000 in oss_caps()\n",
                                              "SNDCTL_DSP_SPEED failed for 48000 in oss_caps()\n",
                                              "SNDCTL_DSP_GETFMT failed in oss_caps()\n"}));
  setenv("FAKE_OSS_FAIL", "", 1);
  // Empties the log of the loop's requests, so that the sequence below is that of a single call.
  requests();
  audioserver caps{};
  oss->getcaps(&caps);
  EXPECT_THAT(requests(), ElementsAre("open", "RESET", "SPEED 4000", "SPEED 48000", "GETFMTS", "CHANNELS 2", "close"));
}

}  // namespace
