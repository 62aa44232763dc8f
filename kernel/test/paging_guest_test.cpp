// Guest paging on the host kernel's CPU: the test emulator (paging_emulator.asm)
// turns paging on for a small protected-mode system at ring 2 with its own
// page tables, IDT and a ring-3 application (paging_guest.asm); the module
// builds the process's tables from the guest's. Outcomes are read from the
// guest's results page (layout in paging_layout.inc).
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "actor.h"
#include "emulated_vm.h"
#include "emulator_image.h"
#include "guest_image.h"
#include "host_harness.h"

namespace kt {
namespace {

constexpr unsigned kSlot = 0;
constexpr unsigned long kClockAttach = 0x4d01;
constexpr uint32_t kGuestBytes = 0x200000, kImageBytes = kGuestBytes + 0x1000;
constexpr uint32_t kCsIp = 0x01000000, kSsSp = 0x01000ff0;  // the UD2 that enters the emulator

// paging_layout.inc
constexpr uint32_t kDir = 0x100000, kPtApp = 0x101000, kPtSys = 0x102000, kPtLow = 0x103000;
constexpr uint32_t kSysPhys = 0x110000, kAppPhys = 0x111000, kDataPhys = 0x120000, kOldPhys = 0x122000,
                   kNewPhys = 0x123000, kStackPhys = 0x130000, kRoPhys = 0x151000, kAppStackPhys = 0x152000,
                   kResults = 0x160000;
constexpr uint32_t kSysData = 0x80100000, kAppRo = 0x401000, kSysLdt = 0x80102000, kLdtPhys = 0x124000;
constexpr uint32_t kDs2 = 0x102a;
enum : uint32_t {
  R_PTE_READ = 0x00, R_PTE_WRITE = 0x04, R_OLD = 0x08, R_NEW = 0x0c, R_CR2 = 0x10, R_ERR = 0x14, R_PF = 0x18,
  R_BEFORE = 0x1c, R_READY = 0x20, R_GO = 0x24, R_AFTER_DATA = 0x28, R_AFTER_NEW = 0x2c, R_TICKS = 0x30,
  R_FLAT = 0x34, R_EM_ENTRIES = 0x38, R_DONE = 0x3c, R_BAD = 0x40, R_CALLS = 0x50, R_SERVED = 0x80,
  R_LDT_SET = 0x84, R_LDT_READ = 0x88, R_SEGFAULTS = 0x8c, R_SEGFAULT_LOG = 0x90, R_ES_AFTER = 0xa0,
  R_LDT_NEW = 0xa4,
};

uint32_t text(const char (&four)[5]) {
  uint32_t v;
  std::memcpy(&v, four, 4);
  return v;
}

// In static memory: the actors are forks and see them at the same addresses.
em_setup g_setup;
memimg_rec g_memimg;
const uint32_t g_clock_slot[7] = {kSlot};

class PagingGuest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.start());
    ASSERT_EQ(host.insmod({"_V_vexaldebug=1"}), 0) << host.kernel_log();
    HostKernel::node("vclk", "Vexal", 6);
    frames_before = frames();
    ASSERT_EQ(image.create(PAGING_GUEST_PATH, kSysPhys, kImageBytes), "");
    build_guest();
    ASSERT_EQ(image.map(), "");
    node_ = open(session_node(128 + kSlot).c_str(), O_RDWR);
    ASSERT_GE(node_, 0);
    ASSERT_EQ(emulator.create(PAGING_EMULATOR_PATH, image.path() + ".rom", 0x3000,
                              {"v86_entry", "pm_entry", "stack_top"}, {uint32_t(node_)}),
              "");
    // The records before the actors fork.
    ASSERT_EQ(fill_records(image.path(), node_, kGuestBytes, emulator, &g_memimg, &g_setup, &image_fd_), "");
    ASSERT_EQ(procs.start(node_), "");
  }
  void TearDown() override {
    procs.end();
    for (int fd : {node_, image_fd_}) if (fd >= 0) close(fd);
    EXPECT_EQ(host.kernel_log().find("lock order"), std::string::npos) << host.kernel_log();
  }

  void poke(uint32_t at, uint32_t value) { ASSERT_TRUE(image.poke(at, &value, 4)); }
  void map(uint32_t table, uint32_t linear, uint32_t entry) { poke(table + ((linear >> 12) & 0x3ff) * 4, entry); }

  // The guest's page tables and the bytes its stages read.
  void build_guest() {
    const uint8_t ud2[] = {0x0f, 0x0b};
    ASSERT_TRUE(image.poke(0x1000, ud2, sizeof ud2));
    const uint16_t sleep = 0;  // the sleep word: halts need interrupts on
    ASSERT_TRUE(image.poke(0x4e0, &sleep, 2));
    poke(kDir + 0 * 4, kPtLow | 7);
    poke(kDir + 1 * 4, kPtApp | 7);
    poke(kDir + 0x200 * 4, kPtSys | 7);
    map(kPtLow, 0, 0x000000 | 3);
    map(kPtApp, 0x400000, kAppPhys | 5);
    map(kPtApp, kAppRo, kRoPhys | 5);
    map(kPtApp, 0x402000, kAppStackPhys | 7);
    map(kPtApp, 0x404000, kResults | 7);
    map(kPtSys, 0x80000000, kSysPhys | 1);
    map(kPtSys, kSysData, kDataPhys | 3);
    map(kPtSys, 0x80101000, kOldPhys | 3);
    map(kPtSys, kSysLdt, kLdtPhys | 3);
    map(kPtSys, 0x80200000, kStackPhys | 3);
    map(kPtSys, 0x80300000, kPtSys | 3);
    map(kPtSys, 0x80380000, kResults | 3);
    poke(kDataPhys, text("DATA"));
    poke(kOldPhys, text("OLD1"));
    poke(kNewPhys, text("NEW2"));
    poke(kRoPhys, text("APPD"));
  }

  void start() {
    ASSERT_EQ(make_emulated_vm(*procs.server, *procs.vm, kSlot, image.path(), kImageBytes, &g_memimg,
                               emulator.fd(), 0x3000, &g_setup),
              "")
        << host.kernel_log();
    // The clock drives the ager; then the session node again.
    ASSERT_EQ(procs.vm->open_path(std::string(kDevRoot) + "/vclk").ret, 0);
    ASSERT_EQ(procs.vm->raw_ioctl(kClockAttach, reinterpret_cast<unsigned long>(g_clock_slot)).value(), 1);
    ASSERT_EQ(procs.vm->adopt(node_).ret, 0);
    ASSERT_EQ(procs.server->call(DOSSVR_READY).value(), 0);
    procs.vm->start_call(START_VM, kSsSp, kCsIp, 0x1);
  }

  // The host's referenced frames: "frame references" per line.
  std::string frames() const {
    std::string out;
    EXPECT_EQ(host.command({"frames"}, &out), 0);
    return out;
  }
  static unsigned references(const std::string& report) {
    unsigned total = 0, pfn, refs;
    for (size_t at = 0; at < report.size(); at = report.find('\n', at) + 1) {
      if (std::sscanf(report.c_str() + at, "%u %u", &pfn, &refs) == 2) total += refs;
      if (report.find('\n', at) == std::string::npos) break;
    }
    return total;
  }

  uint32_t result(uint32_t offset) const { return image.dword(kResults + offset); }
  void tick(unsigned n) {
    std::string jiffies;
    EXPECT_EQ(host.command({"tick", std::to_string(n)}, &jiffies), 0);
  }
  // Ticks until the kernel log shows text (a few thousand ticks at most).
  bool tick_until(const std::string& text, int times, unsigned step, unsigned most) {
    for (unsigned done = 0; done < most; done += step) {
      if (host.log_count(text) >= times) return true;
      tick(step);
    }
    return host.log_count(text) >= times;
  }

  HostKernel host;
  GuestImage image;
  EmulatorImage emulator;
  VmProcesses procs;
  int node_ = -1, image_fd_ = -1;
  std::string frames_before;
};

TEST_F(PagingGuest, AGuestSystemPagesThroughTheModulesContexts) {
  start();
  ASSERT_TRUE(image.sets(kResults + R_READY)) << "the system and its application ran\n"
                                              << host.kernel_log() << "\nbad entry trap " << result(R_BAD)
                                              << ", LDT set " << result(R_LDT_SET) << ", segment faults "
                                              << result(R_SEGFAULTS);
  // LOAD_EM_PARAMS (the interface id), LOAD_HLT_PATCHES, two SET_GDT_DSCR, WIN_PAGE, LOAD_PTES.
  for (uint32_t i = 0; i < 6; ++i) EXPECT_EQ(result(R_CALLS + 4 * i), i ? 0u : 5u) << "the emulator's command " << i;

  // Accessed after the read, dirty only after the write.
  EXPECT_EQ(result(R_PTE_READ) & 0x60, 0x20u) << std::hex << result(R_PTE_READ);
  EXPECT_EQ(result(R_PTE_WRITE) & 0x60, 0x60u) << std::hex << result(R_PTE_WRITE);
  EXPECT_EQ(image.dword(kDataPhys), text("WRIT"));
  // A changed entry and INVLPG, served in the kernel.
  EXPECT_EQ(result(R_OLD), text("OLD1"));
  EXPECT_EQ(result(R_NEW), text("NEW2"));
  // The application's write to its read-only page: the guest's own handler.
  EXPECT_EQ(result(R_PF), 1u);
  EXPECT_EQ(result(R_CR2), kAppRo);
  EXPECT_EQ(result(R_ERR), 7u) << "present, a write, from user mode";
  EXPECT_EQ(result(R_BEFORE), text("APPD"));
  EXPECT_EQ(result(R_EM_ENTRIES), 0u) << "nothing so far went to the emulator in protected mode";
  // A changed entry and F0 5F 2C: the flush is served in the kernel.
  EXPECT_EQ(result(R_SERVED), text("OLD1"));
  // The system's LDT, set by the emulator, loaded by the application without a trap.
  EXPECT_EQ(result(R_LDT_SET), 0u);
  EXPECT_EQ(result(R_LDT_READ), text("APPD"));
  // Entries planted in the loaded LDT: DPL 0 and based at the kernel window
  // are refused with the system's own fault; the ring-2 entry written with
  // them loads once checked.
  ASSERT_EQ(result(R_SEGFAULTS), 2u);
  for (uint32_t i = 0; i < 2; ++i) {
    uint32_t entry = result(R_SEGFAULT_LOG + 4 * i), vector = entry >> 16;
    EXPECT_EQ(entry & 0xffff, i ? 0x54u : 0x4cu) << "the planted selector, in the LDT";
    EXPECT_TRUE(vector == 11 || vector == 13) << vector;
  }
  EXPECT_EQ(result(R_ES_AFTER), kDs2) << "ES kept the system's flat data";
  EXPECT_EQ(result(R_LDT_NEW), text("WRIT"));

  // Memory pressure: two requests close together drop every page; the system
  // sleeps in its idle loop and takes the next timer interrupt with its pages gone.
  unsigned held = references(frames());
  ASSERT_EQ(host.command({"swap", "1"}), 0);
  ASSERT_EQ(host.command({"swap", "1"}), 0);
  ASSERT_TRUE(tick_until("Vexal: page contexts aged hard", 1, 5, 200)) << host.kernel_log();
  EXPECT_LT(references(frames()), held) << "the guest's pages were given back";

  // The page of memory context 7 never was active: the ager marks it at its
  // first pass and releases it at the second.
  const std::string released = "Vexal: inactive page context 7 of kind 1 released";
  tick(12000);
  EXPECT_EQ(host.log_count(released), 0) << "one period of inactivity";
  ASSERT_TRUE(tick_until(released, 1, 500, 14000)) << host.kernel_log();
  EXPECT_GT(result(R_TICKS), 0u);

  // The next accesses read what the pages held.
  poke(kResults + R_GO, 1);
  for (int i = 0; i < 50 && !result(R_DONE); ++i) tick(5);
  ASSERT_TRUE(image.sets(kResults + R_DONE)) << host.kernel_log() << "\nbad entry trap " << result(R_BAD);
  EXPECT_EQ(result(R_AFTER_DATA), text("WRIT"));
  EXPECT_EQ(result(R_AFTER_NEW), text("NEW2"));
  // WIN_PAGE off: the flat view again; then paging on once more.
  EXPECT_EQ(result(R_FLAT), text("NEW2"));
  EXPECT_EQ(result(R_CALLS + 24), 0u) << "WIN_PAGE off";
  EXPECT_EQ(result(R_CALLS + 28), 0u) << "WIN_PAGE on";
  EXPECT_EQ(result(R_EM_ENTRIES), 1u);

  // Killed while the guest pages: every reference goes back, the image stays.
  ASSERT_EQ(kill(procs.vm->pid(), SIGKILL), 0);
  ASSERT_TRUE(host.log_shows("Vexal: machine of slot 0 ended")) << host.kernel_log();
  std::string after;
  for (int i = 0; i < 500 && (after = frames()) != frames_before; ++i) usleep(2000);
  EXPECT_EQ(after, frames_before) << "every frame's references as before the session";
  struct stat st{};
  ASSERT_EQ(stat(image.path().c_str(), &st), 0);
  EXPECT_EQ(uint32_t(st.st_size), kImageBytes) << "the memory image keeps its length";
  EXPECT_EQ(image.dword(kDataPhys), text("WRIT")) << "and its bytes";
  EXPECT_EQ(image.dword(kNewPhys), text("NEW2"));
}

}  // namespace
}  // namespace kt
