// The session test DOS images run on the CPU in real mode, their packet
// ports (data 0x600, send 0x601, size 0x602, receive 0x603) played as the
// packet device plays them and served by the server loop through the fake
// device: the COM answer, a file on drive C: created, written, read back and
// closed through real packets, and the ends with the DOS side's exit codes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "catalogue_fix.h"
#include "config/drive_table.h"
#include "core/guest_view.h"
#include "core/mon_state.h"
#include "cpu/cpu.h"
#include "fake_zpip.h"
#include "io/svcache.h"
#include "io/vdesc_table.h"
#include "kcs.h"
#include "launch/session_exit.h"
#include "mon_fixture.h"
#include "nls.h"
#include "rlock/rlock.h"
#include "serving/server_loop.h"
#include "serving_fixture.h"
#include "vxllog.h"

namespace {

using ::testing::ExitedWithCode;

constexpr uint32_t GUEST_SIZE = 0x40000;
constexpr uint32_t PAGE = 4096;
constexpr int DRIVE_C = 3;
constexpr uint16_t PORT_BASE = 0x600;
enum : uint16_t { PORT_DATA = 0, PORT_SEND = 1, PORT_SIZE = 2, PORT_RECV = 3 };
constexpr uint32_t START_RECORD_PTR = 0x4A2;
constexpr uint32_t STEP_AT = 0x500;
constexpr uint64_t BUDGET = 50000000;

// The guest's side of the packet device.
struct PacketPorts {
  std::string packet;  // being written
  std::string reply;   // put back by the server
  size_t reply_at = 0;
};

uint32_t port_in(void *ctx, uint16_t port, unsigned size) {
  PacketPorts &p = *static_cast<PacketPorts *>(ctx);
  switch (port - PORT_BASE) {
    case PORT_RECV:
      return uint32_t(p.reply.size() - p.reply_at);
    case PORT_DATA: {
      uint32_t v = 0;
      for (unsigned i = 0; i < size; i++) {
        uint8_t b = p.reply_at < p.reply.size() ? uint8_t(p.reply[p.reply_at++]) : 0xFF;
        v |= uint32_t(b) << (8 * i);
      }
      return v;
    }
  }
  return 0xFFFFFFFFu;
}

void port_out(void *ctx, uint16_t port, unsigned size, uint32_t value) {
  PacketPorts &p = *static_cast<PacketPorts *>(ctx);
  switch (port - PORT_BASE) {
    case PORT_SIZE:
      p.packet.clear();
      break;
    case PORT_DATA:
      for (unsigned i = 0; i < size; i++) p.packet += char(value >> (8 * i));
      break;
    case PORT_SEND:
      fake_zpip.incoming.push_back({"", p.packet, 0});
      fake_zpip.sent.clear();
      serve_next_packet();
      p.reply = fake_zpip.sent.empty() ? std::string() : fake_zpip.sent.back();
      p.reply_at = 0;
      break;
    case PORT_RECV:
      p.reply.clear();
      break;
  }
}

class GuestPacketsTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    use_built_catalogue();
    start_serving(memory, GUEST_SIZE);
    if (HasFatalFailure()) return;
    exit_state.serving = true;
    drive_c = home + "/drive_c";
    make_dirs(drive_c);
    add_to_drive_table(DRIVE_C, drive_c.c_str(), drive_c.c_str());
  }
  void TearDown() override {
    stop_serving();
    MonTest::TearDown();
  }

  // Loads the image at DOS address 0 and runs it from its start record
  // until it halts; false when it stops otherwise.
  bool run(const char *image) {
    std::ifstream in(std::string(PACKET_IMAGES_DIR) + "/" + image, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty() || bytes.size() > memory.size()) return false;
    memcpy(memory.data(), bytes.data(), bytes.size());
    uint16_t rec;
    memcpy(&rec, &memory[START_RECORD_PTR], 2);
    uint16_t sp, ss, ip, cs;
    memcpy(&sp, &memory[rec], 2);
    memcpy(&ss, &memory[rec + 2], 2);
    memcpy(&ip, &memory[rec + 4], 2);
    memcpy(&cs, &memory[rec + 6], 2);

    std::vector<uint8_t *> frames;
    for (uint32_t a = 0; a < GUEST_SIZE; a += PAGE) frames.push_back(memory.data() + a);
    PacketPorts ports;
    cpu::Bus bus{};
    bus.frames = frames.data();
    bus.frame_count = uint32_t(frames.size());
    bus.ctx = &ports;
    bus.io_in = port_in;
    bus.io_out = port_out;
    cpu::Cpu *c = cpu::create(bus);
    cpu::State &s = cpu::state(c);
    s.eflags = 0x2;
    s.cr0 = cpu::Cr0ET;
    for (cpu::SegIndex i : {cpu::SegES, cpu::SegDS, cpu::SegFS, cpu::SegGS}) cpu::load_segment_real(s, i, 0);
    cpu::load_segment_real(s, cpu::SegCS, cs);
    cpu::load_segment_real(s, cpu::SegSS, ss);
    s.eip = ip;
    s.r[cpu::ESP] = sp;
    cpu::Event e = cpu::run(c, s.icount + BUDGET);
    cpu::destroy(c);
    return e.stop == cpu::Stop::Halt;
  }
  uint16_t word_at(uint32_t a) {
    uint16_t w;
    memcpy(&w, &memory[a], 2);
    return w;
  }

  std::vector<uint8_t> memory;
  std::string drive_c;
};

TEST_F(GuestPacketsTest, ComAnswerThenTheGuestWaits) {
  ASSERT_TRUE(run("idle.img"));
  EXPECT_EQ(word_at(STEP_AT), 0x1D1E);
  EXPECT_EQ(word_at(STEP_AT + 2), 0x5AA5);  // the COM request came back answered
}

TEST_F(GuestPacketsTest, FileRoundTripThenTheExitCodeGivesTheStatus) {
  struct Case {
    const char *image;
    int status;
    const char *shown;
  };
  const Case cases[] = {{"exit0.img", 0, ""}, {"exit7.img", 1, ""}, {"exit9.img", 10, "could not load a device driver"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.image);
    unlink((drive_c + "/test.txt").c_str());
    EXPECT_EXIT(run(c.image), ExitedWithCode(c.status), c.shown);
    EXPECT_EQ(read_file(drive_c + "/test.txt"), "written by the guest through packets\r\n");
  }
}

TEST_F(GuestPacketsTest, RestartRefusedEndsTheSessionAfterTheFirstBoot) {
  std::string log = home + "/restart.log";
  struct Case {
    const char *disable;
    const char *logged;  // nullptr: no restart asked for
  };
  // The first boot makes BOOTED and asks for the restart, which is refused;
  // the next finds BOOTED and ends the session.
  for (Case c : {Case{"on", "SWT_TRYBOOT: Restart Disabled"}, Case{"off", nullptr}}) {
    SCOPED_TRACE(c.disable);
    setenv("VEXAL_DISABLE_RESTART", c.disable, 1);
    logFile = fopen(log.c_str(), "w");
    dbgEnable = MON_LOG_GENERAL;
    EXPECT_EXIT(run("restart.img"), ExitedWithCode(0), "");
    fclose(logFile);
    logFile = nullptr;
    dbgEnable = 0;
    std::string text = read_file(log);
    if (c.logged != nullptr) EXPECT_NE(text.find(c.logged), std::string::npos) << text;
    else EXPECT_EQ(text.find("SWT_TRYBOOT"), std::string::npos) << text;
    EXPECT_EQ(access((drive_c + "/booted").c_str(), F_OK), 0);
  }
  unsetenv("VEXAL_DISABLE_RESTART");
}

}  // namespace
