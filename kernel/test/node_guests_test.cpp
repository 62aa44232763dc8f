// Virtual-8086 guests on the host kernel that use the device nodes: the test
// process is the session's server with the memory image at its view, the
// display node's reader and the keyboard's owner; an actor is the virtual
// machine process, another waits on the display node when the test needs a
// waiter it can watch.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "actor.h"
#include "guest_image.h"
#include "host_harness.h"
// The module's records as the nodes exchange them.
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

class NodeGuest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.start());
    ASSERT_EQ(host.insmod({"_V_vexaldebug=1"}), 0) << host.kernel_log();
    HostKernel::node("vclk", "Vexal", 6);
    HostKernel::node("vdsp0", "vdsp", 0);
    node_ = open(session_node(128 + kSlot).c_str(), O_RDWR);
    ASSERT_GE(node_, 0);
  }
  void TearDown() override {
    waiter.reset();
    vm.reset();
    for (int fd : {display_, keyboard_, node_})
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

  HostKernel host;
  GuestImage image;
  std::unique_ptr<Actor> vm, waiter;
  int node_ = -1, display_ = -1, keyboard_ = -1;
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

}  // namespace
}  // namespace kt
