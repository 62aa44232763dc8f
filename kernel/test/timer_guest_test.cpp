// A virtual-8086 guest on the host kernel: it programs the interrupt
// controller and the timer, takes timer interrupts through its own vector
// table, reads the CMOS clock and halts between ticks; its results are read
// from guest memory.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "actor.h"
#include "guest_image.h"
#include "host_harness.h"

namespace kt {
namespace {

constexpr uint32_t kImageBytes = 0x20000;
constexpr uint32_t kLoad = 0x1000;  // 0100:0000
constexpr uint32_t kMarker = kLoad + 0x100, kTicks = kLoad + 0x102, kHalts = kLoad + 0x104,
                   kLate = kLoad + 0x106, kStatusB = kLoad + 0x108, kClock = kLoad + 0x109;
constexpr uint32_t kCsIp = 0x01000000, kSsSp = 0x01000ff0;
constexpr uint32_t kSleepWord = 0x4e0;
constexpr unsigned kSlot = 0;
constexpr int kGuestTicks = 5;

const uint32_t g_clock_slot[7] = {kSlot};

class TimerGuest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.start());
    ASSERT_EQ(host.insmod({"_V_vexaldebug=1"}), 0) << host.kernel_log();
    HostKernel::node("vclk", "Vexal", 6);
    ASSERT_EQ(image.create(TIMER_GUEST_PATH, kLoad, kImageBytes), "");
    const uint16_t sleep = 0;  // the guest halts only with interrupts on
    ASSERT_TRUE(image.poke(kSleepWord, &sleep, 2));
    ASSERT_EQ(image.map(), "");
    node_ = open(session_node(128 + kSlot).c_str(), O_RDWR);
    ASSERT_GE(node_, 0);
    server = std::make_unique<Actor>(0);
    vm = std::make_unique<Actor>(0);
    ASSERT_EQ(server->adopt(node_).ret, 0);
    ASSERT_EQ(vm->adopt(node_).ret, 0);
    ASSERT_EQ(server->call(MAKEVMSVR, 0, kSlot, 1).value(), 0) << host.kernel_log();
    // The timer through the clock node, then the session node again.
    ASSERT_EQ(vm->make_machine(node_, kSlot, image.path(), kImageBytes, g_clock_slot), "") << host.kernel_log();
  }
  void TearDown() override {
    vm.reset();
    server.reset();
    if (node_ >= 0) close(node_);
    EXPECT_EQ(host.kernel_log().find("lock order"), std::string::npos) << host.kernel_log();
  }

  uint8_t byte(uint32_t guest) const { return image.byte(guest); }
  uint16_t word(uint32_t guest) const { return image.word(guest); }
  bool guest_writes(uint32_t guest, uint8_t value) const { return image.writes(guest, value); }
  // Polls guest memory for a word to reach a count (half a second at most).
  bool guest_counts(uint32_t guest, int count) const {
    for (int i = 0; i < 500; ++i) {
      if (word(guest) >= count) return word(guest) == count;
      usleep(1000);
    }
    return false;
  }
  int sleeps() const {
    std::string log = host.kernel_log();
    int n = 0;
    for (size_t at = log.find(kSleeps); at != std::string::npos; at = log.find(kSleeps, at + 1)) ++n;
    return n;
  }
  static constexpr const char* kSleeps = "Vexal: slot 0 sleeps";
  int clock_field(int i) const {
    uint8_t v = byte(kClock + i);
    return (byte(kStatusB) & 0x4) ? v : (v >> 4) * 10 + (v & 0xf);
  }

  HostKernel host;
  std::unique_ptr<Actor> server, vm;
  int node_ = -1;
  GuestImage image;
};

TEST_F(TimerGuest, TakesTimerInterruptsThroughItsVectorTableAndHaltsBetweenTicks) {
  time_t before = time(nullptr);
  ASSERT_EQ(server->call(DOSSVR_READY).value(), 0);
  vm->start_call(START_VM, kSsSp, kCsIp, 0x1);
  ASSERT_TRUE(guest_writes(kMarker, 'P')) << host.kernel_log();
  ASSERT_TRUE(host.log_shows(kSleeps)) << host.kernel_log();
  // Host ticks until each timer interrupt; every one ends one HLT.
  for (int i = 1; i <= kGuestTicks; ++i) {
    for (int n = 0; n < 10 && word(kTicks) < i; ++n) {
      ASSERT_EQ(host.command({"tick", "1"}), 0);
      guest_counts(kTicks, i);
    }
    ASSERT_EQ(word(kTicks), i) << host.kernel_log();
    ASSERT_TRUE(guest_counts(kHalts, i)) << "tick " << i;
  }
  ASSERT_TRUE(guest_writes(kMarker + 1, 'D')) << host.kernel_log();
  // The CMOS clock starts from the host's local time.
  struct tm now;
  localtime_r(&before, &now);
  int guest = clock_field(0) * 3600 + clock_field(1) * 60 + clock_field(2);
  int host_s = now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec;
  EXPECT_LE((guest - host_s + 86400) % 86400, 5)
      << clock_field(0) << ":" << clock_field(1) << ":" << clock_field(2);
  // With every line masked the guest's last HLT sleeps through further ticks.
  ASSERT_TRUE(host.log_shows(kSleeps, kGuestTicks + 1)) << host.kernel_log();
  ASSERT_EQ(host.command({"tick", "3"}), 0);
  usleep(50000);
  EXPECT_EQ(word(kLate), 0);
  EXPECT_EQ(sleeps(), kGuestTicks + 1) << "woken without an interrupt";
  EXPECT_EQ(word(kTicks), kGuestTicks);
  EXPECT_EQ(word(kHalts), kGuestTicks);
}

}  // namespace
}  // namespace kt
