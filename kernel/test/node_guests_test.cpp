// Virtual-8086 guests on the host kernel that use the device nodes: the test
// process is the session's server with the memory image at its view, the
// display node's reader, the keyboard's owner and what is plugged into the
// host's serial line; an actor is the virtual machine process, another waits
// on the display node when the test needs a waiter it can watch.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "actor.h"
#include "guest_image.h"
#include "host_harness.h"
// The module's records as the nodes exchange them.
#include "devices/com_node.h"
#include "devices/display_adapters.h"
#include "devices/node_requests.h"
#include "devices/vdsp_node.h"
#include "devices/vkbd_node.h"

namespace kt {
namespace {

constexpr uint32_t kImageBytes = 0x100000;
constexpr uint32_t kLoad = 0x1000;  // 0100:0000
constexpr uint32_t kMarker = kLoad + 0x100, kGo = kLoad + 0x106, kStatus = kLoad + 0x108;
constexpr uint32_t kCsIp = 0x01000000, kSsSp = 0x01000ff0;
constexpr uintptr_t kImageView = 0xB1000000;
constexpr unsigned kSlot = 0;

// In static memory: the actors are forks and see them at the same addresses.
const uint32_t g_clock_slot[7] = {kSlot};
const dinit_req g_ems_attach = {kSlot, 0, 0, 0, 0, 0, 0};
const dinit_req g_com_attach = {kSlot, 0, 0, 0, 0, 0, 0};
constexpr unsigned kOtherUser = 1001;

class NodeGuest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.start({"--serial", host.path("serial0.sock")}));
    ASSERT_EQ(host.insmod({"_V_vexaldebug=1"}), 0) << host.kernel_log();
    HostKernel::node("vclk", "Vexal", 6);
    HostKernel::node("vdsp0", "vdsp", 0);
    node_ = open(session_node(128 + kSlot).c_str(), O_RDWR);
    ASSERT_GE(node_, 0);
  }
  void TearDown() override {
    waiter.reset();
    vm.reset();
    for (int fd : {display_, keyboard_, node_, line_})
      if (fd >= 0) close(fd);
    if (view_) munmap(view_, kImageBytes);
    EXPECT_EQ(host.kernel_log().find("lock order"), std::string::npos) << host.kernel_log();
  }

  int call(uint32_t command, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
    sysCallT block{command, a1, a2, a3, 0};
    return ioctl(node_, 0, &block);
  }
  // The guest in its image of file_bytes, the test process the session's
  // server with the first megabyte at its view, the virtual machine
  // process's actor bound to the session.
  void make_server(const char* guest, uint32_t file_bytes) {
    ASSERT_EQ(image.create(guest, kLoad, file_bytes), "");
    ASSERT_EQ(image.map(), "");
    int fd = open(image.path().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    void* at = mmap(reinterpret_cast<void*>(kImageView), kImageBytes, PROT_READ | PROT_WRITE,
                    MAP_SHARED | MAP_FIXED_NOREPLACE, fd, 0);
    close(fd);
    ASSERT_EQ(at, reinterpret_cast<void*>(kImageView));
    view_ = at;
    ASSERT_EQ(call(MAKEVMSVR, 0, kSlot, 1), 0) << host.kernel_log();
    vm = std::make_unique<Actor>(0);
    ASSERT_EQ(vm->adopt(node_).ret, 0);
  }
  // That, and the virtual machine process made with its clock.
  void make_machine(const char* guest) {
    ASSERT_NO_FATAL_FAILURE(make_server(guest, kImageBytes));
    ASSERT_EQ(vm->make_machine(node_, kSlot, image.path(), kImageBytes, g_clock_slot), "") << host.kernel_log();
  }
  // The colour display, tracked for a text terminal's reader.
  void attach_display() {
    display_ = open((std::string(kDevRoot) + "/vdsp0").c_str(), O_RDWR);
    ASSERT_GE(display_, 0);
    dinit_req req{kSlot, VDSP_KIND_CGA | VDSP_TRACK, 0, 0, 0, 0, 0};
    ASSERT_EQ(ioctl(display_, DINIT, &req), 1) << host.kernel_log();
    waiter = std::make_unique<Actor>(0);
    ASSERT_EQ(waiter->adopt(display_).ret, 0);
  }
  void start_guest() {
    ASSERT_EQ(call(DOSSVR_READY), 0);
    vm->start_call(START_VM, kSsSp, kCsIp, 0x1);
  }
  int tick() {
    std::string jiffies;
    return host.command({"tick", "1"}, &jiffies);
  }
  void go(uint8_t phase) { ASSERT_TRUE(image.poke(kGo, &phase, 1)); }
  // Host ticks, one at a time, until the guest's marker (at most 20).
  bool tick_until(uint32_t guest, uint8_t value) {
    for (int i = 0; i < 20; ++i) {
      if (image.byte(guest) == value) return true;
      if (tick() != 0) return false;
      usleep(20000);
    }
    return image.writes(guest, value);
  }
  vmono read_record() {
    vmono r{};
    char buffer[100];
    EXPECT_EQ(read(display_, buffer, sizeof buffer), ssize_t(sizeof r)) << "the 52-byte record";
    std::memcpy(&r, buffer, sizeof r);
    return r;
  }

  // Plugs the test into the host's serial line 0.
  void plug_serial_line() {
    line_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(line_, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = host.path("serial0.sock");
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(connect(line_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  // What the line carries from the guest: `count` bytes, or what came within five seconds.
  std::string from_line(size_t count) {
    std::string got;
    pollfd p{line_, POLLIN, 0};
    while (got.size() < count && poll(&p, 1, 5000) == 1) {
      char buffer[64];
      ssize_t n = read(line_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n <= 0) break;
      got.append(buffer, size_t(n));
    }
    return got;
  }
  // Event records {event, byte} for the guest's port.
  void to_line(const std::vector<uint8_t>& records) {
    ASSERT_EQ(write(line_, records.data(), records.size()), ssize_t(records.size()));
  }

  HostKernel host;
  GuestImage image;
  std::unique_ptr<Actor> vm, waiter;
  int node_ = -1, display_ = -1, keyboard_ = -1, line_ = -1;
  void* view_ = nullptr;
};

TEST_F(NodeGuest, TheDisplayReaderSeesTheGuestsTextAndCursor) {
  make_machine(DISPLAY_GUEST_PATH);
  attach_display();
  start_guest();
  ASSERT_TRUE(image.writes(kMarker, 'A')) << host.kernel_log();
  EXPECT_EQ(image.word(0xba000), 0x0748) << "'H' at page 2";
  for (int i = 0; i < 4; ++i) {
    uint8_t s = image.byte(kStatus + i);
    EXPECT_TRUE(s == 0x0f || s == 0x06) << std::hex << int(s);
    if (i) {
      EXPECT_EQ(s ^ image.byte(kStatus + i - 1), 0x09) << "read " << i << " alternates";
    }
  }
  ASSERT_EQ(ioctl(display_, VIOC_WAIT_DIRTY, 0), 1);
  vmono r = read_record();
  EXPECT_EQ(r.vmono_flags & 0xffff, 0x4u) << "page 2 of the colour adapter's memory";
  EXPECT_TRUE(r.vmono_flags & VMONO_CURSOR_DIRTY);
  EXPECT_EQ(r.crtc[14], 0x12);
  EXPECT_EQ(r.crtc[15], 0x34);

  // Read: the next wait sleeps until the guest writes again.
  waiter->start_ioctl(VIOC_WAIT_DIRTY, 0);
  EXPECT_EQ(waiter->wait(300).err, ETIMEDOUT) << "woken with nothing written";
  go(1);
  ASSERT_TRUE(tick_until(kMarker + 1, 'B')) << host.kernel_log();
  EXPECT_EQ(waiter->wait().value(), 1) << host.kernel_log();
  r = read_record();
  EXPECT_EQ(r.vmono_flags & 0xffff, 0x4u);
  EXPECT_TRUE(r.vmono_flags & VMONO_CURSOR_DIRTY);
  EXPECT_EQ(r.crtc[14], 0x05) << "the cursor port";
  EXPECT_EQ(r.crtc[15], 0x67);

  // A guest that spins with interrupts off: only the clock's display checks
  // see its text, so the clock must go on while the machine runs.
  waiter->start_ioctl(VIOC_WAIT_DIRTY, 0);
  go(2);
  ASSERT_TRUE(tick_until(kMarker + 2, 'C')) << host.kernel_log();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(tick(), 0);
  EXPECT_EQ(waiter->wait(200).err, ETIMEDOUT) << "nothing written yet";
  go(3);
  ASSERT_TRUE(image.writes(kMarker + 3, 'D'));
  Answer woken{-1, ETIMEDOUT};
  for (int i = 0; i < 20 && woken.err == ETIMEDOUT; ++i) {
    ASSERT_EQ(tick(), 0);
    woken = waiter->wait(100);
  }
  EXPECT_EQ(woken.value(), 1) << "the running machine's clock stopped\n" << host.kernel_log();
  r = read_record();
  EXPECT_EQ(r.vmono_flags & 0xffff, 0x4u);
  EXPECT_EQ(image.word(0xba020), 0x0743);
}

// The keyboard's hot keys: the test process is the session's server and
// takes the redraw signal (16, kept blocked so that it waits to be taken);
// the guest's IRQ 1 handler sees only what the hot keys passed on.
TEST_F(NodeGuest, AHotKeySignalsTheServerAndTheGuestGetsTheRest) {
  constexpr uint32_t kKeyMarker = kLoad + 0x100, kCount = kLoad + 0x102, kCodes = kLoad + 0x104;
  sigset_t redraw;
  sigemptyset(&redraw);
  sigaddset(&redraw, 16);
  sigset_t before;
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &redraw, &before), 0);
  make_machine(KEYBOARD_GUEST_PATH);
  HostKernel::node("vkbd0", "vkbd", 0);
  keyboard_ = open((std::string(kDevRoot) + "/vkbd0").c_str(), O_RDWR);
  ASSERT_GE(keyboard_, 0);
  static vkbd_block block{};
  block.esc1 = 0x01;  // Esc with left ctrl
  block.esc1_shift = 0x4;
  dinit_req req{kSlot, 0, uint32_t(reinterpret_cast<uintptr_t>(&block)), 0, 0, 0, 0};
  ASSERT_EQ(ioctl(keyboard_, DINIT, &req), 1) << host.kernel_log();
  start_guest();
  ASSERT_TRUE(image.writes(kKeyMarker, 'K')) << host.kernel_log();
  // Ctrl, Esc pressed and released, R pressed and released, ctrl released, then A.
  const uint8_t typed[] = {0x1d, 0x01, 0x81, 0x13, 0x93, 0x9d, 0x1e, 0x9e};
  ASSERT_EQ(write(keyboard_, typed, sizeof typed), ssize_t(sizeof typed)) << host.kernel_log();
  const std::vector<uint8_t> passed = {0x1d, 0x93, 0x9d, 0x1e, 0x9e};
  ASSERT_TRUE(image.writes(kCount, uint8_t(passed.size()))) << "bytes recorded: " << int(image.byte(kCount)) << "\n"
                                                            << host.kernel_log();
  std::vector<uint8_t> got;
  for (uint32_t i = 0; i < passed.size(); ++i) got.push_back(image.byte(kCodes + i));
  EXPECT_EQ(got, passed);
  timespec wait{5, 0};
  EXPECT_EQ(sigtimedwait(&redraw, nullptr, &wait), 16) << "the server's redraw signal";
  sigprocmask(SIG_SETMASK, &before, nullptr);
}

// The expanded-memory board: a 1 MB board (minor 64: port 0x208) over the
// image's expanded-memory area after the first megabyte; the guest's window
// shows the board's pages, whose bytes land in the image file.
TEST_F(NodeGuest, TheBoardsPagesInTheGuestsWindow) {
  constexpr uint32_t kEmsOff = kImageBytes, kEmsBytes = 0x100000, kTailOff = kEmsOff + kEmsBytes;
  constexpr uint32_t kFileBytes = kTailOff + 0x4000;
  constexpr uint32_t kResult = kLoad + 0x100;
  ASSERT_NO_FATAL_FAILURE(make_server(EMS_GUEST_PATH, kFileBytes));
  ASSERT_EQ(vm->call(PREPVMPROC).value(), 0);
  ASSERT_EQ(vm->call(MAKEVMPROC, kSlot).value(), 0);
  Answer mapped = vm->map_image(image.path());
  ASSERT_GE(mapped.ret, 0);
  ASSERT_EQ(vm->call(VXL_MMAP, uint32_t(mapped.ret), 0xf, kImageBytes, 0).value(), 0) << host.kernel_log();
  // The layout as the monitor registers it: the image descriptor is the machine process's.
  static uint32_t layout[16];
  const uint32_t words[16] = {uint32_t(mapped.ret), uint32_t(-1), kImageBytes, 0, kEmsBytes, kEmsOff,
                              0x4000, kTailOff, 0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(layout, words, sizeof layout);
  ASSERT_EQ(call(MAP_MEMIMG, uint32_t(reinterpret_cast<uintptr_t>(layout))), 0) << host.kernel_log();
  HostKernel::node("ems0", "Vexal", 64);
  ASSERT_EQ(vm->open_path(std::string(kDevRoot) + "/ems0").ret, 0);
  ASSERT_EQ(vm->raw_ioctl(DINIT, reinterpret_cast<unsigned long>(&g_ems_attach)).value(), 1) << host.kernel_log();
  ASSERT_EQ(vm->adopt(node_).ret, 0);
  start_guest();
  ASSERT_TRUE(image.writes(kResult, 'E')) << host.kernel_log();
  EXPECT_EQ(image.word(kResult + 2), 0) << "page 6 in the window";
  EXPECT_EQ(image.word(kResult + 4), 0x5a5a) << "page 5 again";
  EXPECT_EQ(image.word(kResult + 6), 0xa5a5);
  EXPECT_EQ(image.word(kResult + 8), 5);
  EXPECT_EQ(image.word(kResult + 10), 64) << "a 1 MB board";
  EXPECT_EQ(image.word(kEmsOff + 5 * 0x4000), 0x5a5a) << "the pattern in the image at page 5";
  EXPECT_EQ(image.word(kEmsOff + 6 * 0x4000 - 2), 0xa5a5);
  EXPECT_EQ(image.word(0xd0000), 0) << "the image's own memory under the window is untouched";
}

// The serial port: COM1 of the guest on the host's serial line 0, whose
// other end is the test. The guest programs the port and sends; what the
// test sends comes in through its IRQ 4 handler. Then the test, as the
// session's monitor, lends the line out and takes it back.
TEST_F(NodeGuest, TheGuestsSerialPortOnTheHostsLine) {
  constexpr uint32_t kComMarker = kLoad + 0x100, kCount = kLoad + 0x102, kComGo = kLoad + 0x104;
  constexpr uint32_t kLog = kLoad + 0x106;
  make_machine(COM_GUEST_PATH);
  HostKernel::node("vpi/vcom1", "Vexal", 0);
  HostKernel::node("vpi/vcom2", "Vexal", 1);
  HostKernel::node("ttyS0", "serial", 0);
  HostKernel::node("ttyS1", "serial", 1);
  ASSERT_NO_FATAL_FAILURE(plug_serial_line());
  struct {
    uint32_t magic, function, data;
  } line{};
  int tty = open((std::string(kDevRoot) + "/ttyS1").c_str(), O_RDONLY);
  EXPECT_LT(tty, 0) << "the host has one line";
  EXPECT_EQ(errno, ENODEV);
  tty = open((std::string(kDevRoot) + "/ttyS0").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(tty, 0);
  ASSERT_EQ(ioctl(tty, 0x4d0a, &line), 0) << "GETPPIFUNC";
  close(tty);
  EXPECT_EQ(line.magic, PPI_MAGIC);
  EXPECT_EQ(line.data, 0u);

  auto open_com = [](int port) {
    return open((std::string(kDevRoot) + "/vpi/vcom" + std::to_string(port)).c_str(), O_RDWR);
  };
  int com1 = open_com(1), com2 = open_com(2);
  ASSERT_GE(com1, 0);
  ASSERT_GE(com2, 0);
  // Forked from the server, it is bound to the session until it opens the generic node.
  Actor other(kOtherUser);
  ASSERT_EQ(other.open_generic().ret, 0);
  ASSERT_EQ(other.open_path(std::string(kDevRoot) + "/vpi/vcom2").ret, 0);
  EXPECT_EQ(other.raw_ioctl(DINIT, reinterpret_cast<unsigned long>(&g_com_attach)).value(), -EPERM)
      << "another user's process";
  dinit_req bad{kSlot, DINIT_CONNECT_NOW, 0, 0, PPI_MAGIC, line.function + 1, 0};
  EXPECT_EQ(ioctl(com1, DINIT, &bad), -1) << "a handle no driver has";
  EXPECT_EQ(errno, EINVAL);
  dinit_req attach{kSlot, DINIT_CONNECT_NOW, 0, 0, PPI_MAGIC, line.function, line.data};
  ASSERT_EQ(ioctl(com1, DINIT, &attach), 1) << host.kernel_log();
  EXPECT_EQ(image.word(0x400), 0x3f8);
  EXPECT_EQ(image.word(0x410) & 0x0e00, 0x0200) << "one serial port in the equipment word";
  EXPECT_TRUE(host.log_shows("serial line 0: connected"));

  start_guest();
  EXPECT_EQ(from_line(5), "VEXAL") << host.kernel_log();
  ASSERT_TRUE(image.writes(kComMarker, 'S')) << host.kernel_log();
  EXPECT_TRUE(host.log_shows("serial line 0: speed code 13")) << "divisor 12";
  EXPECT_TRUE(host.log_shows("serial line 0: line control 0x03"));
  EXPECT_TRUE(host.log_shows("serial line 0: modem control 0x0b"));

  // Three bytes, one with a framing error, a modem status change; an unknown event is dropped.
  to_line({24, 'a', 24, 'b', 99, 0, 24, 'c', 26, 'x', 30, 0xb1});
  const std::vector<uint8_t> logged = {4, 'a', 4, 'b', 4, 'c', 6, 0x69, 4, 'x', 0, 0xb1};
  ASSERT_TRUE(image.writes(kCount, uint8_t(logged.size()))) << "logged: " << int(image.byte(kCount)) << "\n"
                                                            << host.kernel_log();
  std::vector<uint8_t> got;
  for (uint32_t i = 0; i < logged.size(); ++i) got.push_back(image.byte(kLog + i));
  EXPECT_EQ(got, logged) << "identification and register: data, line status with bits 0 and 3, modem status";
  EXPECT_TRUE(host.log_shows("serial line 0: event 99 ignored"));

  // The monitor's side: DEVINFO's state and the status of each lend and take-back.
  auto state = [](int fd) {
    devinfo_buf info{};
    return ioctl(fd, DEVINFO, &info);
  };
  auto status = [](int fd, unsigned request) { return ioctl(fd, request, 0) >= 0 ? 0 : errno; };
  devinfo_buf info{};
  EXPECT_EQ(ioctl(com1, DEVINFO, &info), COM_CONNECTED);
  EXPECT_STREQ(info.name, "COM1");
  EXPECT_STREQ(info.resources, "port=0x3f8-0x3ff;irq=0x04");
  EXPECT_EQ(status(com1, VIOC_RECONNECT), EEXIST);
  // COM2 on the same line, not connected: the line is COM1's.
  attach.d_flags = 0;
  ASSERT_EQ(ioctl(com2, DINIT, &attach), 1) << host.kernel_log();
  EXPECT_EQ(state(com2), COM_NOT_CONNECTED);
  EXPECT_EQ(status(com2, VIOC_DISCONNECT), EBUSY) << "the line refuses a port it does not serve";
  EXPECT_EQ(status(com2, VIOC_RECONNECT), EBUSY) << "the line refuses a second port";
  EXPECT_EQ(state(com2), COM_NOT_CONNECTED);
  EXPECT_EQ(status(com1, VIOC_DISCONNECT), 0);
  EXPECT_TRUE(host.log_shows("serial line 0: disconnected"));
  EXPECT_EQ(state(com1), COM_NOT_CONNECTED) << "lent out, kept for the take-back";
  EXPECT_EQ(status(com1, VIOC_DISCONNECT), ENOENT) << "nothing left to disconnect";
  EXPECT_EQ(status(com1, VIOC_RECONNECT), 0);
  EXPECT_EQ(state(com1), COM_CONNECTED);

  // The guest's port works again on the line it took back.
  const uint8_t phase = 1;
  ASSERT_TRUE(image.poke(kComGo, &phase, 1));
  to_line({30, 0x01});
  EXPECT_EQ(from_line(2), "OK") << host.kernel_log();
  EXPECT_TRUE(image.writes(kComMarker + 1, 'T'));
  EXPECT_EQ(image.byte(kComGo), 0);
  close(com1);
  close(com2);
  vm.reset();
  EXPECT_TRUE(host.log_shows("serial line 0: disconnected", 2)) << "the machine's end gives the line back\n"
                                                                << host.kernel_log();
}

}  // namespace
}  // namespace kt
