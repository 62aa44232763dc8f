// The server notices byte for byte in port order through the recording port
// layer, and a notice the packet device refuses.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/notices.h"
#include "image_fixture.h"
#include "patching/hlt_table.h"
#include "runtime/build_kind.h"
#include "runtime/emlog.h"
#include "runtime/jump.h"
#include "script_host.h"

namespace {

using script::PortAccess;

// Filled by send() and used by its port hook. It lives at file scope because the hook captures
// nothing.
emrt::JumpBuffer monitor_acted;

class NoticesTest : public fixture::Emulator {
 protected:
  void SetUp() override {
    Emulator::SetUp();
    ASSERT_TRUE(emLogOpen(log_path().c_str()));
    HltInit();
  }
  // The notice up to the status read; the monitor then acts (the test jumps back).
  void send(void (*notice)()) {
    // Reading the status port is the notice's step after sending, so the jump leaves it with the
    // whole packet already recorded.
    script::host().before_in = [](uint16_t port) {
      if (port == EM_PACKET_STATUS) emLongjmp(&monitor_acted, 1);
    };
    // emSetjmp gives 0 on the first pass, which runs the notice, and 1 after the jump, which skips
    // it.
    if (emSetjmp(&monitor_acted) == 0) notice();
    script::host().before_in = nullptr;
  }
  // The port traffic of one packet: its byte count, each byte in order, then a 0 to the send port.
  std::vector<PortAccess> expected(const std::vector<uint8_t>& bytes) {
    std::vector<PortAccess> want{{true, 1, EM_PACKET_SIZE, uint32_t(bytes.size())}};
    for (uint8_t b : bytes) want.push_back({true, 1, EM_PACKET_DATA, b});
    want.push_back({true, 1, EM_PACKET_SEND, 0});
    return want;
  }
};

TEST_F(NoticesTest, TryBootSendsItsTwentyFourBytes) {
  send(emSendServerTryBoot);
  std::vector<uint8_t> bytes(24, 0);
  // Byte 2 holds the length and byte 20 the switch type, 2 here and 1 for quit.
  bytes[2] = 24, bytes[4] = 2, bytes[20] = 2;
  EXPECT_EQ(script::host().ports, expected(bytes));
  std::string log = log_text();
  // Comparing with kTraceBuild demands the text in a trace build and its absence in a release
  // build.
  EXPECT_EQ(log.find("\n=======>  emSendServerTryBoot called\n\n") != std::string::npos, kTraceBuild);
  EXPECT_EQ(log.find("HltBuck 127 count 0\n") != std::string::npos, kTraceBuild) << "the table before the notice";
}

TEST_F(NoticesTest, QuitSendsItsThirtyTwoBytesWithExitCodeZero) {
  send(emSendServerQuit);
  std::vector<uint8_t> bytes(32, 0);
  bytes[2] = 32, bytes[4] = 2, bytes[20] = 1;
  EXPECT_EQ(script::host().ports, expected(bytes));
  EXPECT_EQ(log_text().find("\n=======>  emSendServerQuit called\n\n") != std::string::npos, kTraceBuild);
}

TEST_F(NoticesTest, ARefusedNoticeEndsTheMachine) {
  // 0x80 | 0x04 is the status 84 that the log names.
  script::host().port_answers[EM_PACKET_STATUS] = {0x80 | 0x04};
  // The statement runs in a child process, so its log is read back from the file.
  EXPECT_EXIT(emSendServerQuit(), testing::KilledBySignal(SIGTERM), "");
  std::ifstream in(log_path(), std::ios::binary);
  std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(log.find("emSendServer: the packet device refused the notice (switch type 1, status 84)\n"),
            std::string::npos) << log;
}

}  // namespace
