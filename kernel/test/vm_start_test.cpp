// A virtual machine started from real processes: the server and the virtual
// machine process share the monitor's session node, meet at START_VM and
// DOSSVR_READY in either order, and the machine ends with its process.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

#include "actor.h"
#include "guest_image.h"
#include "host_harness.h"

namespace kt {
namespace {

constexpr uint32_t kImageBytes = 0x20000;
constexpr uint32_t kLoad = 0x1000;              // the guest's code: 0100:0000
constexpr uint32_t kMarker = kLoad + 0x40;      // 'G' once it runs, then 'W' after its sleep
constexpr uint32_t kCsIp = 0x01000000, kSsSp = 0x01000ff0;
constexpr uint32_t kFloppyWord = 0x48f, kEquipByte = 0x410, kSleepWord = 0x4e0;
constexpr uint8_t kEquipBefore = 0x41;  // coprocessor bit clear, others set
constexpr unsigned kSlot = 0;

// The monitor's memory-image record (descriptor, node descriptor, DOS memory
// size, ...), in the actors' memory since before they fork.
uint32_t g_memimg[16];

class VmStart : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.start());
    ASSERT_EQ(host.insmod({"_V_vexaldebug=1"}), 0) << host.kernel_log();
    ASSERT_EQ(image.create(START_GUEST_PATH, kLoad, kImageBytes), "");
    const uint8_t equip = kEquipBefore, sleep = 0x08;  // the guest halts with interrupts off
    ASSERT_TRUE(image.poke(kEquipByte, &equip, 1));
    ASSERT_TRUE(image.poke(kSleepWord, &sleep, 1));
    ASSERT_EQ(image.map(), "");
    // The monitor's node and image: the server and the virtual machine process inherit them.
    node_ = open(session_node(128 + kSlot).c_str(), O_RDWR);
    ASSERT_GE(node_, 0);
    image_fd_ = open(image.path().c_str(), O_RDWR);
    ASSERT_GE(image_fd_, 0);
    g_memimg[0] = uint32_t(image_fd_);
    g_memimg[1] = uint32_t(node_);
    g_memimg[2] = kImageBytes;
    server = std::make_unique<Actor>(0);
    vm = std::make_unique<Actor>(0);
    ASSERT_EQ(server->adopt(node_).ret, 0);
    ASSERT_EQ(vm->adopt(node_).ret, 0);
    ASSERT_EQ(server->call(MAKEVMSVR, 0, kSlot, 1).value(), 0) << host.kernel_log();
    ASSERT_EQ(server->call(MAP_MEMIMG, uint32_t(reinterpret_cast<uintptr_t>(g_memimg))).value(), 0);
    ASSERT_EQ(vm->call(PREPVMPROC).value(), 0);
    ASSERT_EQ(vm->call(MAKEVMPROC, kSlot).value(), 0) << host.kernel_log();
    // Where the monitor's processes see the whole image; START_VM maps guest memory from the registered one.
    ASSERT_GE(vm->map_image(image.path()).ret, 0);
  }
  void TearDown() override {
    vm.reset();
    server.reset();
    if (node_ >= 0) close(node_);
    if (image_fd_ >= 0) close(image_fd_);
    EXPECT_EQ(host.kernel_log().find("lock order"), std::string::npos) << host.kernel_log();
  }

  uint8_t byte(uint32_t guest) const { return image.byte(guest); }
  uint16_t word(uint32_t guest) const { return image.word(guest); }
  bool guest_writes(uint32_t guest, uint8_t value) const { return image.writes(guest, value); }

  // Kills the virtual machine process and checks its machine's end: state
  // past running, the clock timer cancelled, once.
  void kill_and_check_end(bool clock_armed) {
    vm.reset();  // SIGKILL
    ASSERT_TRUE(host.log_shows(kEnded)) << host.kernel_log();
    EXPECT_EQ(server->call(DOSSVR_READY).value(), -ESRCH) << "the machine has ended";
    std::string log = host.kernel_log();
    unsigned clock = 0;
    ASSERT_EQ(std::sscanf(log.c_str() + log.find(kEnded) + std::strlen(kEnded), "%u", &clock), 1);
    EXPECT_EQ(clock != 0, clock_armed) << log;
    server.reset();
    close(node_);  // the last close of the node: the slot ends without a second exit
    node_ = -1;
    log = host.kernel_log();
    EXPECT_EQ(log.find(kEnded), log.rfind(kEnded)) << "the machine ended once";
  }

  static constexpr const char* kEnded = "Vexal: machine of slot 0 ended, clock timer ";

  void start_vm(uint32_t bits) { vm->start_call(START_VM, kSsSp, kCsIp, bits); }

  HostKernel host;
  std::unique_ptr<Actor> server, vm;
  int node_ = -1, image_fd_ = -1;
  GuestImage image;
};

// The boot bytes: floppy drives from the CMOS floppy types, the coprocessor bit granted by MAKEVMSVR.
TEST_F(VmStart, ServerReadyFirstStartsTheGuestAtOnceWithItsBootBytes) {
  ASSERT_EQ(server->call(DOSSVR_READY).value(), 0);
  start_vm(0x1);
  ASSERT_TRUE(guest_writes(kMarker, 'G')) << host.kernel_log();
  Answer types = server->call(GET_FLOPINFO);
  ASSERT_GE(types.ret, 0);
  uint16_t drives = uint16_t(((types.ret & 0xf0) ? 0x01 : 0) | ((types.ret & 0x0f) ? 0x10 : 0));
  EXPECT_EQ(word(kFloppyWord), drives);
  EXPECT_EQ(byte(kEquipByte), kEquipBefore | 0x2);
  EXPECT_EQ(server->call(READSYNC, kSlot).value(), 0x1);
}

TEST_F(VmStart, AStartWithoutEntryPointChangesNothing) {
  EXPECT_EQ(vm->call(START_VM, kSsSp, 0, 0x1).value(), -EACCES);
  EXPECT_EQ(byte(kEquipByte), kEquipBefore);
  EXPECT_EQ(server->call(READSYNC, kSlot).value(), 0);
}

TEST_F(VmStart, VmProcessFirstWaitsUntilTheServerIsReady) {
  start_vm(0x1);
  // START_VM sets the bit before it sleeps, holding the kernel lock in between.
  EXPECT_EQ(server->call(WAITSYNC, kSlot, 0x1).value(), 0x1);
  EXPECT_EQ(byte(kEquipByte), kEquipBefore | 0x2) << "boot bytes come before the wait";
  EXPECT_EQ(byte(kMarker), 0) << "the guest waits for the server";
  ASSERT_EQ(server->call(DOSSVR_READY).value(), 0);
  EXPECT_TRUE(guest_writes(kMarker, 'G')) << host.kernel_log();
}

TEST_F(VmStart, ASignalEndsTheWaitAndTheStartCanBeRepeated) {
  start_vm(0x1);
  ASSERT_EQ(server->call(WAITSYNC, kSlot, 0x1).value(), 0x1);
  kill(vm->pid(), SIGUSR1);
  EXPECT_EQ(vm->wait().value(), -EINTR);
  EXPECT_EQ(byte(kMarker), 0);
  ASSERT_EQ(server->call(CLEARSYNC, kSlot, 0x1).value(), 0);
  start_vm(0x1);
  // Several bits: the display program's comes from another process.
  server->start_call(WAITSYNC, kSlot, 0x9);
  Actor display(0);
  ASSERT_EQ(display.open_generic().ret, 0);
  ASSERT_EQ(display.call(SETSYNC, kSlot, 0x8).value(), 0);
  EXPECT_EQ(server->wait().value(), 0x9);
  ASSERT_EQ(server->call(DOSSVR_READY).value(), 0);
  EXPECT_TRUE(guest_writes(kMarker, 'G')) << host.kernel_log();
}

TEST_F(VmStart, AProcessKilledBeforeStartVmEndsItsMachine) { kill_and_check_end(false); }

TEST_F(VmStart, AProcessKilledWhileItsGuestSleepsEndsItsMachine) {
  ASSERT_EQ(server->call(DOSSVR_READY).value(), 0);
  start_vm(0x1);
  // The guest's kernel call sleeps until an interrupt, with the clock armed.
  ASSERT_TRUE(host.log_shows("Vexal: slot 0 sleeps")) << host.kernel_log();
  EXPECT_EQ(byte(kMarker), 'G');
  kill_and_check_end(true);
  EXPECT_EQ(byte(kMarker + 1), 0) << "the guest did not go on past its sleep";
}

}  // namespace
}  // namespace kt
