// Write tracking with guest paging off: a virtual-8086 guest writes every
// page of a tracked 128 KB window twice; every write reaches the image.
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
constexpr uint32_t kMarker = kLoad + 0x100;
constexpr uint32_t kResults = 0x500;  // the emulator's: the command's result, its entries
// The window runs from 0xA0000 up to but not including 0xC0000: 0x20000 bytes, or 32 pages of 4
// KB.
constexpr uint32_t kWindow = 0xA0000, kWindowBytes = 0x20000;
// Segment in the high word, offset in the low one: 0100:0000 is 0x100 * 16 + 0 = 0x1000, which is
// kLoad, and the stack starts at 0100:0ff0, linear 0x1ff0.
constexpr uint32_t kCsIp = 0x01000000, kSsSp = 0x01000ff0;

// Static storage keeps both records at the same address in the forked actors, so a pointer taken
// here is valid there too.
em_setup g_setup;
memimg_rec g_memimg;

TEST(TrackGuest, EveryWriteToATrackedWindowReachesTheImage) {
  HostKernel host;
  ASSERT_TRUE(host.start());
  ASSERT_EQ(host.insmod({"_V_vexaldebug=1"}), 0) << host.kernel_log();
  GuestImage image;
  ASSERT_EQ(image.create(TRACK_GUEST_PATH, kLoad, kGuestBytes + 0x1000), "");
  ASSERT_EQ(image.map(), "");
  int node = open(session_node(128 + kSlot).c_str(), O_RDWR);
  ASSERT_GE(node, 0);
  EmulatorImage emulator;
  std::string rom = image.path() + ".rom";
  ASSERT_EQ(emulator.create(TRACK_EMULATOR_PATH, rom, 0x1000, {"v86_entry", "pm_entry", "stack_top"},
                            {uint32_t(node)}),
            "");
  // The records before the actors fork; the image's descriptor is inherited.
  int image_fd = open(image.path().c_str(), O_RDWR);
  ASSERT_GE(image_fd, 0);
  // A fork copies memory as it stands, so a store made after procs.start() would stay in this
  // process and the actors would see an empty record.
  g_memimg = memimg_rec{uint32_t(image_fd), uint32_t(node), kGuestBytes, 0, {}, 0x1000, kGuestBytes};
  g_setup = em_setup{kRing3Cs, emulator.symbol("v86_entry"), emulator.symbol("pm_entry"), kRing3Ss,
                     emulator.symbol("stack_top")};
  VmProcesses procs;
  ASSERT_EQ(procs.start(node), "");
  ASSERT_EQ(make_emulated_vm(*procs.server, *procs.vm, kSlot, image.path(), image.bytes(), &g_memimg,
                             emulator.fd(), 0x1000, &g_setup),
            "")
      << host.kernel_log();
  // With the server ready first, START_VM has nothing to wait for and enters the guest at once.
  ASSERT_EQ(procs.server->call(DOSSVR_READY).value(), 0);
  // Only starts the call; the guest's progress is followed through its memory.
  procs.vm->start_call(START_VM, kSsSp, kCsIp, 0x1);

  // The results and the window are final only once this marker is there, so it has to come before
  // the reads below.
  ASSERT_TRUE(image.writes(kMarker, 'D')) << "the guest ran to its end\n" << host.kernel_log();
  EXPECT_EQ(image.dword(kResults), 0u) << "SET_WIN_DSPVIRTBASE";
  EXPECT_EQ(image.dword(kResults + 4), 1u) << "the emulator's entries: the UD2 alone";
  uint32_t wrong = 0;
  // Adds one for each byte that differs, so a lost second write, still holding an older value,
  // raises the count without a failure message per byte.
  for (uint32_t at = kWindow; at < kWindow + kWindowBytes; ++at) wrong += image.byte(at) != 0x22;
  EXPECT_EQ(wrong, 0u) << "bytes of the window without the second pass's value";
  EXPECT_NE(host.kernel_log().find("Vexal: tracking writes to a0000"), std::string::npos) << host.kernel_log();
  // Ending the processes before the last look at the log lets the lock order check cover their
  // teardown as well.
  procs.end();
  close(node);
  close(image_fd);
  EXPECT_EQ(host.kernel_log().find("lock order"), std::string::npos) << host.kernel_log();
}

}  // namespace
}  // namespace kt
