// Virtual-8086 guests with a test emulator on the host kernel's CPU: write
// tracking of a 128 KB window with guest paging off, and a coprocessor error
// that reaches the emulator with its status word.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "actor.h"
#include "emulated_vm.h"
#include "emulator_image.h"
#include "guest_image.h"
#include "host_harness.h"

namespace kt {
namespace {

constexpr unsigned kSlot = 0;
constexpr uint32_t kGuestBytes = 0x100000;
constexpr uint32_t kLoad = 0x1000;  // 0100:0000
constexpr uint32_t kResults = 0x500;  // where the emulators leave what they saw
constexpr uint32_t kCsIp = 0x01000000, kSsSp = 0x01000ff0;

// In static memory: the actors are forks and see them at the same addresses.
em_setup g_setup;
memimg_rec g_memimg;

class EmulatedGuest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.start());
    ASSERT_EQ(host.insmod({"_V_vexaldebug=1"}), 0) << host.kernel_log();
    node_ = open(session_node(128 + kSlot).c_str(), O_RDWR);
    ASSERT_GE(node_, 0);
  }
  void TearDown() override {
    procs.end();
    for (int fd : {node_, image_fd_}) if (fd >= 0) close(fd);
    EXPECT_EQ(host.kernel_log().find("lock order"), std::string::npos) << host.kernel_log();
  }

  // The guest at 0100:0000 with the emulator; the machine runs.
  void start(const char* guest, const char* emulator_path, bool coprocessor) {
    ASSERT_EQ(image.create(guest, kLoad, kGuestBytes + 0x1000), "");
    ASSERT_EQ(image.map(), "");
    ASSERT_EQ(emulator.create(emulator_path, image.path() + ".rom", 0x1000, {"v86_entry", "pm_entry", "stack_top"},
                              {uint32_t(node_)}),
              "");
    // The records before the actors fork.
    ASSERT_EQ(fill_records(image.path(), node_, kGuestBytes, emulator, &g_memimg, &g_setup, &image_fd_), "");
    ASSERT_EQ(procs.start(node_), "");
    ASSERT_EQ(make_emulated_vm(*procs.server, *procs.vm, kSlot, image.path(), image.bytes(), &g_memimg,
                               emulator.fd(), 0x1000, &g_setup, coprocessor),
              "")
        << host.kernel_log();
    ASSERT_EQ(procs.server->call(DOSSVR_READY).value(), 0);
    procs.vm->start_call(START_VM, kSsSp, kCsIp, 0x1);
  }

  HostKernel host;
  GuestImage image;
  EmulatorImage emulator;
  VmProcesses procs;
  int node_ = -1, image_fd_ = -1;
};

TEST_F(EmulatedGuest, EveryWriteToATrackedWindowReachesTheImage) {
  constexpr uint32_t kMarker = kLoad + 0x100;
  constexpr uint32_t kWindow = 0xA0000, kWindowBytes = 0x20000;
  start(TRACK_GUEST_PATH, TRACK_EMULATOR_PATH, false);
  ASSERT_TRUE(image.writes(kMarker, 'D')) << "the guest ran to its end\n" << host.kernel_log();
  EXPECT_EQ(image.dword(kResults), 0u) << "SET_WIN_DSPVIRTBASE";
  EXPECT_EQ(image.dword(kResults + 4), 1u) << "the emulator's entries: the UD2 alone";
  uint32_t wrong = 0;
  for (uint32_t at = kWindow; at < kWindow + kWindowBytes; ++at) wrong += image.byte(at) != 0x22;
  EXPECT_EQ(wrong, 0u) << "bytes of the window without the second pass's value";
  EXPECT_NE(host.kernel_log().find("Vexal: tracking writes to a0000"), std::string::npos) << host.kernel_log();
}

TEST_F(EmulatedGuest, ACoprocessorErrorReachesTheEmulatorWithItsStatusWord) {
  start(FPU_GUEST_PATH, FPU_EMULATOR_PATH, true);
  ASSERT_TRUE(image.sets(kResults + 4)) << "the emulator read the status word\n" << host.kernel_log();
  EXPECT_EQ(image.dword(kResults), 16u) << "the coprocessor error";
  uint32_t status = image.dword(kResults + 4);
  EXPECT_EQ(status & 0x80ff, 0x8084u) << std::hex << status << ": a zero divide, the error summary, busy";
  EXPECT_EQ((status >> 11) & 7, 6u) << "the unmasked division left both operands";
  EXPECT_EQ(image.dword(kResults + 8), 0u) << "no other entry";
}

}  // namespace
}  // namespace kt
