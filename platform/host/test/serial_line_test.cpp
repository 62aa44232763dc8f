// The host's serial lines: the test module's two serial ports call the line's
// function as a session's 8250 does; the test is what is plugged into it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "host_fixture.h"
#include "testmod_abi.h"

using namespace hktest;

namespace {

enum : int { kConnect = 0, kDisconnect = 1, kFetch = 0x11, kSend = 0x12, kSpeed = 0x17 };

struct Event {
  unsigned port, event, byte;
  bool operator==(const Event& o) const { return port == o.port && event == o.event && byte == o.byte; }
};

class SerialLine : public testing::Test {
 protected:
  void SetUp() override {
    std::string socket_path = host.dir() + "/line0.sock";
    ASSERT_TRUE(host.start(true, {"--serial", socket_path}));
    ASSERT_TRUE(host.load_test_module());
    host.use();
    int tty = open(host.node("ttyS0", "serial", 0).c_str(), O_RDONLY);
    ASSERT_GE(tty, 0);
    uint32_t record[3] = {};
    ASSERT_EQ(ioctl(tty, 0x4d0a, record), 0) << "GETPPIFUNC";
    close(tty);
    EXPECT_EQ(record[0], 0xfefeefefu);
    EXPECT_EQ(record[2], 0u) << "the line";
    handle = record[1];
    dev = open(host.node("t", "hktest", 0).c_str(), O_RDWR);
    ASSERT_GE(dev, 0);
    line = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size());
    ASSERT_EQ(connect(line, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Bytes sent before the host takes the connection go nowhere, as on a
    // line with nothing plugged in.
    ASSERT_TRUE(eventually(
        [&] { return host.kernel_log().find("serial line 0: a program is plugged in") != std::string::npos; }));
  }
  void TearDown() override {
    if (line >= 0) close(line);
    if (dev >= 0) close(dev);
  }

  int call(unsigned port, int code, unsigned byte = 0) {
    testmod::SerialCall c{handle, 0, port, code, byte, -1};
    EXPECT_EQ(ioctl(dev, testmod::kSerialCall, &c), 0);
    return c.result;
  }
  std::vector<Event> events() {
    testmod::SerialEvents e{};
    EXPECT_EQ(ioctl(dev, testmod::kSerialEvents, &e), 0);
    std::vector<Event> out;
    for (uint32_t i = 0; i < e.count; ++i) out.push_back({e.entries[i].port, e.entries[i].event, e.entries[i].byte});
    return out;
  }
  bool events_reach(size_t count) {
    return eventually([&] { return events().size() >= count; });
  }
  void send_records(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(write(line, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }

  HostKernel host;
  uint32_t handle = 0;
  int dev = -1, line = -1;
};

TEST_F(SerialLine, OnlyTheLinesGivenOpen) {
  int other = open(host.node("ttyS1", "serial", 1).c_str(), O_RDONLY);
  EXPECT_LT(other, 0);
  EXPECT_EQ(errno, ENODEV);
  testmod::SerialCall c{handle + 1, 0, 0, kConnect, 0, -1};
  EXPECT_EQ(ioctl(dev, testmod::kSerialCall, &c), -1) << "an unknown handle";
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(SerialLine, OnePortHasTheLine) {
  EXPECT_EQ(call(1, kDisconnect), 0) << "not connected";
  EXPECT_EQ(call(0, kConnect), 1);
  EXPECT_EQ(call(0, kConnect), 1) << "again: it has it";
  EXPECT_EQ(call(1, kConnect), 0) << "the line is port 0's";
  EXPECT_EQ(call(1, kDisconnect), 0);
  EXPECT_EQ(call(0, kSpeed, 13), 1);
  EXPECT_NE(host.kernel_log().find("serial line 0: speed code 13"), std::string::npos);
  EXPECT_EQ(call(0, kDisconnect), 1);
  EXPECT_EQ(call(1, kConnect), 1) << "free again";
}

// One byte-carrying event at a time: the next when the port fetches after
// reading its byte; a modem change does not wait for a read, only its turn.
TEST_F(SerialLine, ReceivedBytesWaitForTheGuestsRead) {
  ASSERT_EQ(call(0, kConnect), 1);
  send_records({24, 'a', 24, 'b', 30, 0x10, 26});
  send_records({'c'});  // a record split over two writes
  ASSERT_TRUE(events_reach(1));
  usleep(50000);
  EXPECT_EQ(events(), (std::vector<Event>{{0, 24, 'a'}})) << "'b' waits for the read of 'a'";
  EXPECT_EQ(call(0, kFetch), 24 << 8 | 'b');
  ASSERT_TRUE(events_reach(2));
  EXPECT_EQ(events().back(), (Event{0, 30, 0x10}));
  EXPECT_EQ(call(0, kFetch), 26 << 8 | 'c');
  EXPECT_EQ(call(0, kFetch), 0) << "nothing more";

  // Records while no port has the line are lost.
  ASSERT_EQ(call(0, kDisconnect), 1);
  send_records({24, 'q', 99, 0});
  ASSERT_TRUE(eventually([&] { return host.kernel_log().find("event 99 ignored") != std::string::npos; }));
  ASSERT_EQ(call(1, kConnect), 1);
  send_records({24, 'r'});
  ASSERT_TRUE(events_reach(3));
  EXPECT_EQ(events().back(), (Event{1, 24, 'r'}));
}

// What the port sends reaches the socket; a socket that takes no more makes
// the line busy until it drains, and the port hears the transmitter is empty.
TEST_F(SerialLine, SentBytesAndABusyLine) {
  ASSERT_EQ(call(0, kConnect), 1);
  EXPECT_EQ(call(0, kSend, 'Z'), 1);
  char got = 0;
  ASSERT_EQ(read(line, &got, 1), 1);
  EXPECT_EQ(got, 'Z');
  int sent = 0;
  while (sent < 100000 && call(0, kSend, 'x') == 1) ++sent;
  ASSERT_LT(sent, 100000) << "never busy";
  usleep(50000);
  EXPECT_TRUE(events().empty()) << "still full";
  ASSERT_EQ(fcntl(line, F_SETFL, O_NONBLOCK), 0);
  char buffer[4096];
  ssize_t drained = 0;
  for (ssize_t n; (n = read(line, buffer, sizeof buffer)) > 0;) drained += n;
  EXPECT_EQ(drained, sent);
  ASSERT_TRUE(events_reach(1));
  EXPECT_EQ(events(), (std::vector<Event>{{0, 25, 0}}));
  EXPECT_EQ(call(0, kSend, 'y'), 1);
}

}  // namespace
