// The virtual machine process up to START_VM, against the fake kernel nodes:
// the order of its requests, its privileges, its start registers, and that a
// fatal message in it ends it alone.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "config/options.h"
#include "config/session_config.h"
#include "core/mon_state.h"
#include "core/proc_fatal.h"
#include "devices/dev_nodes.h"
#include "fake_sysnode.h"
#include "guest_fix.h"
#include "launch/dosexec.h"
#include "launch/vm_process.h"
#include "sysdev.h"

namespace {
constexpr int kSlot = 3;

// One request as the test reads it.
std::string describe(const fakenode::Request &r) {
  if (r.code == 0) return "cmd" + std::to_string(r.block.command) + "(" + std::to_string(r.block.a1) + ")";
  return "ioctl" + std::to_string(r.code);
}

class VmProcessTest : public GuestMemTest {
 protected:
  void SetUp() override {
    GuestMemTest::SetUp();
    fakenode::reset();
    for (int n = SYSCALL_FIRST_NODE; n < SYSCALL_FIRST_NODE + 64; ++n)
      fakenode::answerOpen(SYSCALL_NODE_PREFIX + std::to_string(n), {0});
    fakenode::answerOpen(VCLK_NODE, {0});
    fakenode::answerOpen(VCMOS_NODE, {0});
    ASSERT_GE(openSysCall(), 0);
    launch = LaunchState();
    launch.slot = kSlot;
    set_dosmemsize_k(1088);
    note = home + "/exit.note";
    unlink(note.c_str());
  }
  std::string note;
};

// In the child: prepares, then reports what it saw through its status.
[[noreturn]] void prepare_and_check() {
  if (setresgid(65534, 0, 0) != 0 || setresuid(65534, 0, 0) != 0) _exit(3);
  mon.real_uid = 65534;
  mon.real_gid = 65534;
  mon.saved_euid = 0;
  StartRegs regs = vm_prepare();
  std::string seen;
  for (const fakenode::Request &r : fakenode::requests()) seen += describe(r) + " ";
  const std::string want = "cmd28(0) cmd5(3) ioctl19713 ioctl19721 ioctl19720 ioctl19721 ioctl19720 ";
  uid_t ru, eu, su;
  getresuid(&ru, &eu, &su);
  bool ok = seen == want && ru == 65534 && eu == 65534 && su == 65534 && regs.ss_sp == RESET_SS_SP &&
            regs.cs_ip == RESET_CS_IP && (guest_mem[DOS_FLOPPY_SWAP] & 1) == 0;
  if (!ok) fprintf(stderr, "requests %s ids %u %u %u regs %x %x\n", seen.c_str(), ru, eu, su, regs.ss_sp, regs.cs_ip);
  _exit(ok ? 0 : 1);
}

TEST_F(VmProcessTest, PreparesInOrderWithoutPrivileges) {
  opt('l').flag = '-';  // no DOS image: the reset vector
  sess.floppy_swap = 1;
  guest_mem[DOS_FLOPPY_SWAP] = 0x01;
  EXPECT_EXIT(prepare_and_check(), ::testing::ExitedWithCode(0), "");
}

TEST_F(VmProcessTest, StartRegistersComeFromTheImage) {
  launch.start = {0xFFFE, 0x0070, 0x0000, 0x0070, 0x8076};
  StartRegs regs = start_registers();
  EXPECT_EQ(regs.ss_sp, 0x0070FFFEu);
  EXPECT_EQ(regs.cs_ip, 0x00700000u);
  opt('l').flag = '-';
  EXPECT_EQ(start_registers().cs_ip, RESET_CS_IP);
}

[[noreturn]] void signal_state_check() {
  signal(SIGTERM, [](int) {});
  vm_signal_state();
  struct sigaction a;
  bool ok = true;
  for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGCHLD, SIGUSR1}) {
    sigaction(sig, nullptr, &a);
    ok = ok && a.sa_handler == SIG_IGN;
  }
  for (int sig : {SIGTERM, SIGSEGV}) {
    sigaction(sig, nullptr, &a);
    ok = ok && a.sa_handler == SIG_DFL;
  }
  _exit(ok ? 0 : 1);
}

TEST_F(VmProcessTest, SignalsIgnoredButTermAndSegv) {
  EXPECT_EXIT(signal_state_check(), ::testing::ExitedWithCode(0), "");
}

// MAKEVMPROC refused: the process ends with the fatal status, and the
// session's exit hooks (which would write the exit note) do not run in it.
TEST_F(VmProcessTest, FatalMessageEndsOnlyThisProcess) {
  std::string dosconfig = "EXIT_NOTE:" + note;
  mon.dosconfig = dosconfig.c_str();
  fakenode::answerRequests({{0, 0}, {-1, EPERM}});
  EXPECT_EXIT(vm_prepare(), ::testing::ExitedWithCode(PM_EXIT_FATAL), "Internal error in makevmproc");
  struct stat st;
  EXPECT_NE(stat(note.c_str(), &st), 0) << "the exit hooks ran in the virtual machine process";
  // The same message in the monitor itself runs them.
  EXPECT_EXIT(mon_fatal("INTERNAL_ERR", "%s%d", "makevmproc", EPERM), ::testing::ExitedWithCode(PM_EXIT_FATAL),
              "Internal error in makevmproc");
  EXPECT_EQ(stat(note.c_str(), &st), 0);
}
}  // namespace
