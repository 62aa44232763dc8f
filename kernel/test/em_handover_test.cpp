// The emulator hand-over on the host kernel's CPU: a ring-1 test emulator
// (ring1_emulator.asm) is entered from a virtual-8086 event, takes a nested
// event at ring 1, resumes the guest in protected mode with int 0x22 and is
// entered again from there. Its log holds every entry's stack pointer and
// the frame it found.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "actor.h"
#include "emulated_vm.h"
#include "emulator_image.h"
#include "host_harness.h"

namespace kt {
namespace {

constexpr unsigned kSlot = 0;
constexpr uint32_t kImageBytes = 0x20000;
constexpr uint32_t kLoad = 0x1000;  // the guest's UD2 at 0100:0000
constexpr uint32_t kCsIp = 0x01000000, kSsSp = 0x01000ff0;

// The requests live in static memory: the actors are forks and see them at the same addresses.
dscr_req g_ring3[] = {
    {kRing3Cs, 0, 0xbffff, 0xfa, 0xc},
    {kRing3Ss, 0, 0xbffff, 0xf2, 0xc},
};
em_setup g_setup;

// Param: the VM process places the ring-3 GDT entries itself (SET_GDT_DSCR),
// or uses the host's, as the monitor does.
class EmHandover : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.start());
    ASSERT_EQ(host.insmod({"_V_vexaldebug=1"}), 0) << host.kernel_log();
    dir_ = "/tmp/vxl-emtest." + std::to_string(getpid());
    mkdir(dir_.c_str(), 0700);
    node_ = open(session_node(128 + kSlot).c_str(), O_RDWR);
    ASSERT_GE(node_, 0);
    log_ = open((dir_ + "/em.log").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(log_, 0);
    make_guest_image();
    ASSERT_EQ(emulator.create(RING1_EMULATOR_PATH, dir_ + "/em.rom", 0x1000,
                              {"v86_entry", "pm_entry", "stack_top", "pm_guest", "pm_stack_top", "after_int3",
                               "guest_syscall"},
                              {uint32_t(node_), uint32_t(log_)}),
              "");
    g_setup = em_setup{kRing3Cs, sym("v86_entry"), sym("pm_entry"), kRing3Ss, sym("stack_top")};
    ASSERT_EQ(procs.start(node_), "");
  }
  void TearDown() override {
    procs.end();
    for (int fd : {node_, log_}) if (fd >= 0) close(fd);
    std::string cmd = "rm -rf " + dir_;
    EXPECT_EQ(system(cmd.c_str()), 0);
    EXPECT_EQ(host.kernel_log().find("lock order"), std::string::npos) << host.kernel_log();
  }

  void make_guest_image() {
    image_path_ = dir_ + "/image";
    int fd = open(image_path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const uint8_t ud2_loop[] = {0x0f, 0x0b, 0xeb, 0xfe};
    ASSERT_EQ(ftruncate(fd, kImageBytes), 0);
    ASSERT_EQ(pwrite(fd, ud2_loop, sizeof ud2_loop, kLoad), ssize_t(sizeof ud2_loop));
    close(fd);
  }
  std::string log_text() {
    std::ifstream in(dir_ + "/em.log", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  uint32_t sym(const char* name) const { return emulator.symbol(name); }

  HostKernel host;
  EmulatorImage emulator;
  VmProcesses procs;
  int node_ = -1, log_ = -1;
  std::string dir_, image_path_;
};

struct word_case {
  const char* field;
  uint32_t index;
  uint32_t expected;
};

TEST_P(EmHandover, EnteredFromVirtual8086AndProtectedModeAndNestedAtRingOne) {
  ASSERT_EQ(make_emulated_vm(*procs.server, *procs.vm, kSlot, image_path_, kImageBytes, nullptr, emulator.fd(),
                             0x1000, &g_setup),
            "")
      << host.kernel_log();
  if (GetParam()) {
    for (dscr_req& d : g_ring3)
      ASSERT_EQ(procs.vm->call(SET_GDT_DSCR, uint32_t(uintptr_t(&d))).value(), 0) << host.kernel_log();
  }
  ASSERT_EQ(procs.server->call(DOSSVR_READY).value(), 0);
  procs.vm->start_call(START_VM, kSsSp, kCsIp, 0x1);

  constexpr size_t kLogBytes = (1 + 13) * 4 + 4 + 2 * (1 + 9) * 4;
  std::string text;
  for (int i = 0; i < 5000 && (text = log_text()).size() < kLogBytes; ++i) usleep(1000);
  ASSERT_EQ(text.size(), kLogBytes) << "the emulator's records; none when it does not run in protected mode at its entry\n"
                                    << host.kernel_log();
  auto word = [&](size_t i) {
    uint32_t v;
    std::memcpy(&v, text.data() + 4 * i, 4);
    return v;
  };

  // The virtual-8086 event: 13 words below the stack top.
  EXPECT_EQ(word(0), sym("stack_top") - 52);
  const word_case v86[] = {
      {"trap", 2, 6}, {"error", 3, 0}, {"EIP", 4, 0}, {"CS", 5, 0x100}, {"ESP", 7, 0xff0}, {"SS", 8, 0x100},
  };
  for (const auto& w : v86) EXPECT_EQ(word(1 + w.index), w.expected) << "virtual-8086 " << w.field;
  EXPECT_EQ(word(1 + 6), 0x2u) << "VM and IF are the guest's virtual ones (a plain DOS guest with interrupts off)";

  // The nested event: 9 words 16 bytes below the emulator's own stack.
  const uint32_t int3_esp = word(14);
  const size_t nested = 15;
  EXPECT_EQ(word(nested), int3_esp - 16 - 36);
  const word_case inner[] = {
      {"trap", 2, 3}, {"EIP", 4, sym("after_int3")}, {"CS", 5, kEmCs}, {"ESP", 7, int3_esp}, {"SS", 8, kEmSs},
  };
  for (const auto& w : inner) EXPECT_EQ(word(nested + 1 + w.index), w.expected) << "nested " << w.field;

  // The resumed guest's int 0x80 is no host system call: a protection fault
  // at the instruction, at the stack top again.
  const size_t pm = nested + 10;
  EXPECT_EQ(word(pm), sym("stack_top") - 52);
  const word_case guest[] = {
      {"CR0", 1, 0x11}, {"trap", 2, 13}, {"EIP", 4, sym("guest_syscall")}, {"CS", 5, kRing3Cs}, {"ESP", 7, sym("pm_stack_top")},
      {"SS", 8, kRing3Ss},
  };
  for (const auto& w : guest) EXPECT_EQ(word(pm + 1 + w.index), w.expected) << "protected mode " << w.field;
  EXPECT_FALSE(word(pm + 1 + 6) & 0x20000);
}

INSTANTIATE_TEST_SUITE_P(RingThreeSelectors, EmHandover, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& i) { return i.param ? "Placed" : "FromTheHost"; });

}  // namespace
}  // namespace kt
