// vxlmod inside the host kernel, driven from real processes through the
// request library.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sysdev.h>

#include "actor.h"
#include "host_harness.h"

namespace kt {
namespace {

constexpr unsigned kUser = 1000;
constexpr unsigned kOtherUser = 1001;

class ModuleHost : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.start());
    ASSERT_EQ(host.insmod({"_V_vexaldebug=1"}), 0) << host.kernel_log();
  }
  void TearDown() override { EXPECT_EQ(host.kernel_log().find("lock order"), std::string::npos) << host.kernel_log(); }
  HostKernel host;
};

TEST_F(ModuleHost, MinorTable) {
  struct {
    const char* name;
    unsigned minor;
    int err;  // of the open; 0 opens
  } cases[] = {
      {"vpi/vcom1", 0, 0},      {"vpi/vcom2", 1, 0},       {"m2", 2, ENODEV},    {"m3", 3, ENODEV},
      {"vcmos", 4, 0},   {"vgic", 5, ENODEV},  {"vclk", 6, 0},
      {"vxlsys/generic", 7, 0}, {"m8", 8, ENOENT}, {"m63", 63, ENOENT}, {"ems0", 64, 0},
      {"ems63", 127, 0},        {"vxlsys/vxl128", 128, 0}, {"vxlsys/vxl160", 160, ENODEV},
  };
  for (const auto& c : cases) {
    HostKernel::node(c.name, "Vexal", c.minor);
    Actor a(kUser);
    Answer r = a.open_path(std::string(kDevRoot) + "/" + c.name);
    EXPECT_EQ(r.ret < 0 ? r.err : 0, c.err) << c.name;
  }

  Actor device(kUser);
  ASSERT_EQ(device.open_path(std::string(kDevRoot) + "/vcmos").ret, 0);
  EXPECT_EQ(device.raw_ioctl(1, 0).value(), -EINVAL);  // not a CMOS request

  Actor generic(kUser);
  ASSERT_EQ(generic.open_generic().ret, 0);
  EXPECT_EQ(generic.raw_ioctl(1, 0x1000).value(), -EINVAL);
  EXPECT_EQ(generic.raw_ioctl(0, 0).value(), -EINVAL);
  EXPECT_EQ(generic.raw_ioctl(0, 0x10).value(), -EFAULT);
  EXPECT_EQ(generic.mmap_at(0).value(), -ENXIO);
  EXPECT_EQ(generic.mmap_at(0x1001).value(), -EINVAL);

  Actor session(kUser);
  ASSERT_GE(session.open_session().ret, 0);
  EXPECT_EQ(session.mmap_at(0).value(), -ENXIO);
  EXPECT_EQ(session.mmap_at(0x2000).value(), -ENXIO);
}

// One row per command code: the expected result (>= 0 value, < 0 -errno) for
// a session member, a process of the same user bound to nothing, another
// user, and a virtual-machine process of the same user with its own session.
// Only a member acts on a session by its slot: the same user is not enough.
// kSlot in an argument stands for the member's slot, kFree for a free one.
constexpr uint32_t kSlot = 0xfffff001, kFree = 0xfffff002;
constexpr int kOwnSlot = 1000;  // the caller's own slot
constexpr int kFloppy = 0x40;   // the CMOS floppy byte on a host without drive A (1.44 MB drive A)

struct Row {
  uint32_t code, a1, a2;
  int member, unbound, other, vm;
};

const Row kCommands[] = {
    {0x00, 0, kSlot, -EPERM, -EPERM, -EPERM, -EPERM},         // MAKEVMSVR: superuser only
    {0x01, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x02, 0, 0x12340000, -EPERM, -EPERM, -EPERM, -EPERM},    // START_VM: not a VM process with a TSS
    {0x03, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x04, 0, 0, -ENOSYS, -ENOSYS, -ENOSYS, -ENOSYS},
    {0x05, kFree, 0, -ESRCH, -ESRCH, -ESRCH, -ESRCH},         // MAKEVMPROC
    {0x06, kSlot, 0x10, 0, -EPERM, -EPERM, -EPERM},           // SETSYNC
    {0x0b, kSlot, 0, 0x10, -EPERM, -EPERM, -EPERM},           // READSYNC
    {0x07, kSlot, 0x10, 0x10, -EPERM, -EPERM, -EPERM},        // WAITSYNC, bit already set
    {0x0a, kSlot, 0x10, 0, -EPERM, -EPERM, -EPERM},           // CLEARSYNC
    {0x07, kSlot, 0, 0, -EPERM, -EPERM, -EPERM},
    {0x06, kFree, 1, -ESRCH, -ESRCH, -ESRCH, -ESRCH},
    {0x07, kFree, 1, -ESRCH, -ESRCH, -ESRCH, -ESRCH},
    {0x0a, kFree, 1, -ESRCH, -ESRCH, -ESRCH, -ESRCH},
    {0x0b, kFree, 0, -ESRCH, -ESRCH, -ESRCH, -ESRCH},
    {0x08, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x09, 0, 0, 0, -EPERM, -EPERM, 0},                       // DOSSVR_READY
    {0x0c, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x0d, 0, 0, 0, -ESRCH, -ESRCH, 0},                       // SET_WIN_DSPVIRTBASE: no tracking to stop
    {0x0e, 0, 0, -EPERM, -EPERM, -EPERM, 0},                  // WIN95_CONTEXT_EXIT: the guest does not page
    {0x0f, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x10, 1, 2, -EINVAL, -EINVAL, -EINVAL, -EINVAL},         // VEXAL_TEST
    {0x11, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x12, 0, 0, kFloppy, kFloppy, kFloppy, kFloppy},         // GET_FLOPINFO
    {0x13, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x14, kSlot, 7, 0, -EPERM, -EPERM, -EPERM},              // DEVINFO_DONE, unknown action
    {0x14, kSlot, 5, 0, -EPERM, -EPERM, -EPERM},
    {0x14, kSlot, 6, 0, -EPERM, -EPERM, -EPERM},
    {0x14, kFree, 5, -ESRCH, -ESRCH, -ESRCH, -ESRCH},
    {0x15, 0, 0, -EPERM, -ESRCH, -ESRCH, -EFAULT},            // SETUP_EM: the virtual machine process only
    {0x16, 0, 0x300, -ESRCH, -EPERM, -EPERM, -EPERM},         // SET_VM96_VPI, no device at the port
    {0x17, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},         // SET_TRAP_GATE
    {0x18, 0, 0, -EPERM, -EPERM, -EPERM, -ENXIO},             // MAKE_LDTDSCR: the process has no LDT yet
    {0x19, 0, 0, -EPERM, -EPERM, -EPERM, -EFAULT},            // SET_GDT_DSCR
    {0x1a, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x1b, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x1c, 0, 0, 0, -EPERM, -EPERM, 0},                       // PREPVMPROC: on a session node of its member
    {0x1d, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x1e, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x1f, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x20, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x21, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x22, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x23, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x24, 0, 0, 0, -ESRCH, -ESRCH, 0},                       // MAP_WRAP
    {0x25, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x26, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x27, 0, 0, 2, 2, 2, 2},                                 // GET_LDT_AFLAG
    {0x28, 0, 0, -ESRCH, -ESRCH, -ESRCH, -ESRCH},             // SET_UNIX_LDT_DSCR: no server, no LDT record
    {0x29, 0, 0, kOwnSlot, -EPERM, -EPERM, kOwnSlot},         // GET_TASK_ID
    {0x2a, 0, 0, -EPERM, -EPERM, -EPERM, -EINVAL},            // LOAD_PTES: no pairs
    {0x2b, 0, 0, -EPERM, -EPERM, -EPERM, 0},                  // WIN_PAGE off: the guest does not page
    {0x2c, 0, 0, -EPERM, -EPERM, -EPERM, 0},                  // SET_VIOBMAP
    {0x2d, 0, 0, -EPERM, -EPERM, -EPERM, 0},                  // LOAD_HLT_PATCHES: withdraws the table
    {0x2e, 0, 0, -EPERM, -EPERM, -EPERM, -EFAULT},            // LOAD_EM_PARAMS
    {0x2f, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0x30, 0, 0, -EFAULT, -ESRCH, -ESRCH, -EFAULT},           // MAP_MEMIMG
    {0x31, 0, 0, -EPERM, -EPERM, -EPERM, 0},                  // SET_WIN_HIGHVMBASE
    {0x32, 0, 0, -EPERM, -EPERM, -EPERM, 0},                  // SET_WIN_ENH_MODE
    {0x33, 0, 0, 1, 1, 1, 1},                                 // GET_ENH_ALLOWED
    {0x34, 0, 0, -EPERM, -EPERM, -EPERM, 0},                  // WIN95_CONTEXT_SWITCH
    {0x35, 0, 0, -EPERM, -EPERM, -EPERM, 0},                  // WIN95_VM_SWITCH
    {0x36, 0, 0, -EINVAL, -ESRCH, -ESRCH, -EINVAL},           // VXL_MMAP of nothing
    {0x37, 0, 0, -EINVAL, -ESRCH, -ESRCH, -EINVAL},
    {0x38, 0, 0, -EPERM, -EPERM, -EPERM, -EFAULT},            // SET_LDT_DSCR
    {0x39, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    {0xffffffff, 0, 0, -EINVAL, -EINVAL, -EINVAL, -EINVAL},
    // Last: it makes the member the session's virtual-machine process.
    {0x05, kSlot, 0, 0, -EPERM, -EPERM, -EPERM},              // MAKEVMPROC
};

TEST_F(ModuleHost, CommandTableByCallerKind) {
  ASSERT_TRUE(host.load_test_module());
  Actor member(kUser), unbound(kUser), other(kOtherUser), vm(kUser);
  Answer slot = member.open_session();
  ASSERT_GE(slot.ret, 0) << slot.err;
  Answer vm_slot = vm.open_session();
  ASSERT_GE(vm_slot.ret, 0) << vm_slot.err;
  ASSERT_EQ(vm.mark_vm().ret, 0);
  ASSERT_EQ(unbound.open_generic().ret, 0);
  ASSERT_EQ(other.open_generic().ret, 0);
  const uint32_t free_slot = 20;

  auto arg = [&](uint32_t a) { return a == kSlot ? uint32_t(slot.ret) : a == kFree ? free_slot : a; };
  struct Kind {
    const char* name;
    Actor* actor;
    int Row::*expect;
    int own_slot;
  } kinds[] = {
      {"member", &member, &Row::member, slot.ret},
      {"unbound", &unbound, &Row::unbound, -1},
      {"other user", &other, &Row::other, -1},
      {"vm process", &vm, &Row::vm, vm_slot.ret},
  };
  for (const Row& row : kCommands) {
    for (const Kind& k : kinds) {
      int expect = row.*k.expect == kOwnSlot ? k.own_slot : row.*k.expect;
      EXPECT_EQ(k.actor->call(row.code, arg(row.a1), arg(row.a2)).value(), expect)
          << "command " << std::hex << row.code << " from " << k.name;
    }
  }
  EXPECT_NE(host.kernel_log().find("Vexal:Invalid devinfo command.\n"), std::string::npos);
  EXPECT_NE(host.kernel_log().find("_V_pid_to_vm86p: inconsistent task data\n"), std::string::npos);
}

// Requests in the actors' memory, there since before they fork: the clock's
// names the slot in its first word, the CMOS request in its second.
const uint32_t g_clock12[7] = {12};
const uint32_t g_clock20[7] = {20};
const uint32_t g_cmos12[20] = {0, 12};
const uint32_t g_cmos20[20] = {0, 20};

unsigned long at(const uint32_t* request) { return reinterpret_cast<unsigned long>(request); }

// A request on a device node by an actor, and the value it answers.
struct NodeRequest {
  const char* node;
  unsigned long request, argument;
  Actor* by;
  int value;
};

// Each actor opens the row's node and makes the request.
template <size_t N>
void expect_requests(const NodeRequest (&rows)[N]) {
  for (const auto& c : rows) {
    ASSERT_EQ(c.by->open_path(std::string(kDevRoot) + "/" + c.node).ret, 0) << c.node;
    EXPECT_EQ(c.by->raw_ioctl(c.request, c.argument).value(), c.value) << c.node << " " << std::hex << c.request;
  }
}

TEST_F(ModuleHost, ClockAndCmosNodesServeOnlyTheProcessesOfTheirSession) {
  HostKernel::node("vclk", "Vexal", 6);
  HostKernel::node("vcmos", "Vexal", 4);
  Actor member(kUser), other(kUser);
  ASSERT_EQ(member.open_path(session_node(140)).ret, 0);  // slot 12
  const NodeRequest cases[] = {
      // Without its virtual machine process a session has no device switch and no CMOS yet.
      {"vclk", 0x4d01, at(g_clock12), &member, -ENFILE},
      {"vclk", 0x4d01, at(g_clock12), &other, -EPERM},
      {"vclk", 0x4d01, at(g_clock20), &member, -ENOMEM},
      {"vclk", 0x4d02, at(g_clock12), &member, -EINVAL},
      {"vcmos", 0x4d09, at(g_cmos12), &member, -ENOENT},
      {"vcmos", 0x4d08, at(g_cmos12), &other, -EPERM},
      {"vcmos", 0x4d09, at(g_cmos20), &member, -EBADF},
      {"vcmos", 0x4d09, 16, &member, -EFAULT},
  };
  expect_requests(cases);
}

const uint32_t g_attach12[7] = {12};
const uint32_t g_attach20[7] = {20};
uint32_t g_devinfo[69];  // the 274-byte description

// The COM and EMS nodes attach only for a process of the session, and
// describe the port as the caller's session has it.
TEST_F(ModuleHost, ComAndEmsNodesAttachOnlyForTheirSession) {
  HostKernel::node("vpi/vcom1", "Vexal", 0);
  HostKernel::node("vpi/vcom2", "Vexal", 1);
  HostKernel::node("ems26", "Vexal", 64 + 0x1a);
  Actor member(kUser), unbound(kUser), other(kOtherUser);
  ASSERT_EQ(member.open_path(session_node(140)).ret, 0);  // slot 12
  const NodeRequest cases[] = {
      // Without its virtual machine process a session has no device switch yet.
      {"vpi/vcom1", 0x4d01, at(g_attach12), &member, -ENFILE},
      {"vpi/vcom1", 0x4d01, at(g_attach12), &other, -EPERM},
      {"vpi/vcom1", 0x4d01, at(g_attach12), &unbound, -EPERM},
      {"vpi/vcom1", 0x4d01, at(g_attach20), &member, -ESRCH},
      {"vpi/vcom2", 0x4d02, 0, &member, -ENODEV},
      {"vpi/vcom2", 0x4d03, 0, &unbound, -EPERM},
      {"vpi/vcom2", 0x4e02, 0, &member, -EINVAL},
      {"vpi/vcom2", 0x4d24, at(g_devinfo), &member, 14},
      {"vpi/vcom2", 0x4d24, at(g_devinfo), &unbound, 15},
      {"ems26", 0x4d01, at(g_attach12), &other, -EPERM},
      {"ems26", 0x4d01, at(g_attach20), &member, -EBADF},
      {"ems26", 0x4d24, at(g_devinfo), &other, 1},
      {"ems26", 0x4d0a, 0, &other, 1},
      {"ems26", 0x4d02, 0, &member, -EINVAL},
  };
  expect_requests(cases);
}

const uint32_t g_display12[7] = {12, 0x1000000};
const uint32_t g_keyboard12[7] = {12};

TEST_F(ModuleHost, DisplayAndKeyboardNodesOpenByMinorAndAttachOnlyForTheirSession) {
  HostKernel::node("vdsp0", "vdsp", 0);
  HostKernel::node("vdsp1", "vdsp", 1);
  HostKernel::node("vdsp40", "vdsp", 40);
  HostKernel::node("vkbd0", "vkbd", 0);
  HostKernel::node("vkbd1", "vkbd", 1);
  Actor member(kUser), other(kOtherUser), second(kUser);
  ASSERT_EQ(member.open_path(session_node(140)).ret, 0);  // slot 12
  EXPECT_EQ(second.open_path(std::string(kDevRoot) + "/vdsp40").value(), -ENOENT) << "beyond the slots";
  struct {
    const char* node;  // opened by the actor first, null: its node so far
    Actor* by;
    unsigned long request, argument;
    int value;
  } cases[] = {
      // Without its virtual machine process the session's memory and device switch are not there.
      {"vdsp0", &member, 0x4d01, at(g_display12), -ESRCH},
      {nullptr, &member, 0x4d12, 0, -EBADF},  // not attached
      {"vdsp1", &other, 0x4d01, at(g_display12), -EPERM},
      {nullptr, &other, 0x4d01, 16, -EFAULT},
      {"vkbd0", &member, 0x4d01, at(g_keyboard12), -ENFILE},
      {nullptr, &member, 0x4d04, 0, -EACCES},  // not attached
      {nullptr, &member, 0x4d99, 0, -EINVAL},
      {"vkbd1", &other, 0x4d01, at(g_keyboard12), -EPERM},
  };
  const char* node = nullptr;
  for (const auto& c : cases) {
    if (c.node) {
      node = c.node;
      ASSERT_EQ(c.by->open_path(std::string(kDevRoot) + "/" + node).value(), 0) << node;
    }
    EXPECT_EQ(c.by->raw_ioctl(c.request, c.argument).value(), c.value) << node << " " << std::hex << c.request;
  }
  EXPECT_EQ(second.open_path(std::string(kDevRoot) + "/vdsp0").value(), -EACCES) << "open by the member";
  EXPECT_EQ(second.open_path(std::string(kDevRoot) + "/vkbd0").value(), -EACCES);
}

TEST_F(ModuleHost, SecondOpenIsBusyUntilTheLastClose) {
  Actor a(kUser), b(kUser);
  ASSERT_EQ(a.open_path(session_node(130)).ret, 0);
  EXPECT_EQ(a.call(0x29).value(), 2);  // GET_TASK_ID of node 130
  EXPECT_EQ(b.open_path(session_node(130)).value(), -EBUSY);
  ASSERT_EQ(a.close_node().ret, 0);
  EXPECT_EQ(b.open_path(session_node(130)).ret, 0);
}

TEST_F(ModuleHost, OpeningTheGenericNodeDetachesTheCaller) {
  Actor member(kUser);
  Answer slot = member.open_session();
  ASSERT_GE(slot.ret, 0);
  ASSERT_EQ(member.open_generic().ret, 0);  // the session node stays open
  EXPECT_EQ(member.call(0x29).value(), -EPERM);
  EXPECT_EQ(member.call(0x0b, uint32_t(slot.ret)).value(), -EPERM) << "no longer a member";
}

TEST_F(ModuleHost, TheSuperuserPassesTheSessionChecks) {
  Actor owner(kUser), root(0);
  Answer slot = owner.open_session();
  ASSERT_GE(slot.ret, 0);
  ASSERT_EQ(root.open_generic().ret, 0);
  EXPECT_EQ(root.call(0x06, uint32_t(slot.ret), 0x2).value(), 0);
  EXPECT_EQ(owner.call(0x0b, uint32_t(slot.ret)).value(), 0x2);
  EXPECT_EQ(root.call(0x00, 0, uint32_t(slot.ret)).value(), 0);  // MAKEVMSVR
  EXPECT_EQ(root.call(0x00, 0, 31).value(), -ESRCH);
}

TEST_F(ModuleHost, NodeSharedAfterForkEndsItsSlotOnceAtTheLastClose) {
  int closed[2], go[2];
  ASSERT_EQ(pipe(closed), 0);
  ASSERT_EQ(pipe(go), 0);
  std::fflush(nullptr);
  pid_t parent = fork();
  if (parent == 0) {
    int fd = open(session_node(141).c_str(), O_RDWR);
    if (fd < 0) _exit(1);
    pid_t child = fork();
    if (child == 0) {
      char c;
      if (read(go[0], &c, 1) != 1) _exit(2);
      _exit(close(fd) == 0 ? 0 : 3);
    }
    close(fd);
    if (write(closed[1], "x", 1) != 1) _exit(4);
    int status = 0;
    waitpid(child, &status, 0);
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 5);
  }
  char c;
  ASSERT_EQ(read(closed[0], &c, 1), 1);
  Actor other(kUser);
  EXPECT_EQ(other.open_path(session_node(141)).value(), -EBUSY);  // the child still holds it
  ASSERT_EQ(write(go[1], "x", 1), 1);
  int status = 0;
  waitpid(parent, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(other.open_path(session_node(141)).ret, 0);
  for (int fd : {closed[0], closed[1], go[0], go[1]}) close(fd);
}

// The monitor's order: its user opens a session node and makes the server
// with its saved root id; the forked child is bound through its parent, and
// PREPVMPROC and MAKEVMPROC on the inherited node make it the session's
// virtual machine process; the server stays bound.
TEST_F(ModuleHost, AForkedChildBecomesTheMachineOnTheInheritedNode) {
  enum : uint32_t { kMakeVmSvr = 0x00, kMakeVmProc = 0x05, kPrepVmProc = 0x1c, kGetTaskId = 0x29 };
  struct Seen {
    int child_before, prep, make, child_after, server_after;
  };
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  std::fflush(nullptr);
  pid_t monitor = fork();
  if (monitor == 0) {
    auto call = [](uint32_t command, uint32_t a1 = 0, uint32_t a2 = 0) {
      sysCallT c{command, a1, a2, 0, 0};
      int r = ioctl(getSysCallFd(), 0, &c);
      return r < 0 ? -errno : r;
    };
    if (setresuid(kUser, kUser, 0) != 0 || openSysCall() < 0) _exit(1);
    int slot = get_session_slot();
    if (seteuid(0) != 0 || call(kMakeVmSvr, 0, uint32_t(slot)) != 0 || seteuid(kUser) != 0) _exit(2);
    Seen seen{};
    pid_t vm = fork();
    if (vm == 0) {
      if (setresuid(kUser, kUser, kUser) != 0) _exit(3);
      seen.child_before = call(kGetTaskId);
      seen.prep = call(kPrepVmProc);
      seen.make = call(kMakeVmProc, uint32_t(slot));
      seen.child_after = call(kGetTaskId);
      _exit(write(report[1], &seen, sizeof seen) == ssize_t(sizeof seen) ? 0 : 4);
    }
    int status = 0;
    if (waitpid(vm, &status, 0) != vm || !WIFEXITED(status) || WEXITSTATUS(status) != 0) _exit(5);
    if (read(report[0], &seen, sizeof seen) != ssize_t(sizeof seen)) _exit(6);
    seen.server_after = call(kGetTaskId);
    _exit(write(report[1], &seen, sizeof seen) == ssize_t(sizeof seen) ? 0 : 7);
  }
  int status = 0;
  ASSERT_EQ(waitpid(monitor, &status, 0), monitor);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << host.kernel_log();
  Seen seen{};
  ASSERT_EQ(read(report[0], &seen, sizeof seen), ssize_t(sizeof seen));
  EXPECT_EQ(seen.child_before, seen.child_after) << "the server's binding passes to its child";
  EXPECT_EQ(seen.prep, 0);
  EXPECT_EQ(seen.make, 0) << host.kernel_log();
  EXPECT_GE(seen.child_after, 0) << "bound by MAKEVMPROC";
  EXPECT_GE(seen.server_after, 0) << "the server stays bound";
  for (int fd : report) close(fd);
}

// A child is a member through its parent's binding, and so are its own
// children, until it binds elsewhere; each binding keeps the session, so the
// session lives while its node is open, whoever is still bound.
TEST_F(ModuleHost, ChildrenAreMembersUntilTheyBindElsewhere) {
  enum : uint32_t { kSetSync = 0x06, kReadSync = 0x0b, kGetTaskId = 0x29 };
  struct Seen {
    int child, grandchild, detached, elsewhere, own_slot, slot, monitor_after, monitor_detached;
  };
  int up[2], report[2], go[2];  // child to monitor, monitor to test, test to monitor
  ASSERT_EQ(pipe(up), 0);
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(go), 0);
  std::fflush(nullptr);
  auto call = [](uint32_t command, uint32_t a1 = 0, uint32_t a2 = 0) {
    sysCallT c{command, a1, a2, 0, 0};
    int r = ioctl(getSysCallFd(), 0, &c);
    return r < 0 ? -errno : r;
  };
  pid_t monitor = fork();
  if (monitor == 0) {
    if (setresuid(kUser, kUser, kUser) != 0 || openSysCall() < 0) _exit(1);
    Seen seen{};
    seen.slot = get_session_slot();
    const uint32_t slot = uint32_t(seen.slot);
    if (call(kSetSync, slot, 0x10) != 0) _exit(2);
    pid_t child = fork();
    if (child == 0) {
      seen.child = call(kReadSync, slot);
      pid_t grandchild = fork();
      if (grandchild == 0) _exit(call(kReadSync, slot) == 0x10 ? 0 : 1);
      int status = 0;
      if (waitpid(grandchild, &status, 0) != grandchild || !WIFEXITED(status)) _exit(3);
      seen.grandchild = WEXITSTATUS(status) == 0 ? 0x10 : -1;
      if (openGenericSysCall() < 0) _exit(4);
      seen.detached = call(kReadSync, slot);
      if (openSysCall() < 0) _exit(5);
      seen.elsewhere = call(kReadSync, slot);
      seen.own_slot = call(kGetTaskId);
      _exit(write(up[1], &seen, sizeof seen) == ssize_t(sizeof seen) ? 0 : 6);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) _exit(7);
    if (read(up[0], &seen, sizeof seen) != ssize_t(sizeof seen)) _exit(8);
    seen.monitor_after = call(kReadSync, slot);
    int node = getSysCallFd();
    if (openGenericSysCall() < 0) _exit(9);  // the session node stays open
    seen.monitor_detached = call(kReadSync, slot);
    if (write(report[1], &seen, sizeof seen) != ssize_t(sizeof seen)) _exit(10);
    char c;
    _exit(read(go[0], &c, 1) == 1 && close(node) == 0 ? 0 : 11);
  }
  Seen seen{};
  ASSERT_EQ(read(report[0], &seen, sizeof seen), ssize_t(sizeof seen));
  EXPECT_EQ(seen.child, 0x10) << "a forked child is a member";
  EXPECT_EQ(seen.grandchild, 0x10) << "and so is its child";
  EXPECT_EQ(seen.detached, -EPERM) << "not after it opened the generic node";
  EXPECT_EQ(seen.elsewhere, -EPERM) << "nor once bound to a session of its own";
  EXPECT_NE(seen.own_slot, seen.slot);
  EXPECT_EQ(seen.monitor_after, 0x10);
  EXPECT_EQ(seen.monitor_detached, -EPERM);
  const std::string freed = "session structure of slot " + std::to_string(seen.slot) + " freed";
  EXPECT_EQ(host.kernel_log().find(freed), std::string::npos) << "freed while its node is open";
  Actor root(0);
  ASSERT_EQ(root.open_generic().ret, 0);
  EXPECT_EQ(root.call(kReadSync, uint32_t(seen.slot)).value(), 0x10) << "the session is intact";
  ASSERT_EQ(write(go[1], "x", 1), 1);
  int status = 0;
  ASSERT_EQ(waitpid(monitor, &status, 0), monitor);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << WEXITSTATUS(status);
  EXPECT_TRUE(host.log_shows(freed)) << "freed after the last close";
  for (int fd : {up[0], up[1], report[0], report[1], go[0], go[1]}) close(fd);
}

// The monitor's packet set-up: the packet device's range at 0x600 becomes
// the session's server device, once.
TEST_F(ModuleHost, ThePacketDevicesRangeBecomesTheServerDevice) {
  enum : uint32_t { kMakeVmSvr = 0x00, kMakeVmProc = 0x05, kSetVm96Vpi = 0x16, kPrepVmProc = 0x1c };
  constexpr unsigned long kZpipInit = 0x30;
  struct zpip_init {
    int32_t slot;
    uint16_t base;
    uint8_t irq, reserved;
  };
  static_assert(sizeof(zpip_init) == 8, "the packet device's binding");
  static const zpip_init binding{0, 0x600, 11, 0};
  HostKernel::node("zpip", "zpip", 0);
  int node = open(session_node(128).c_str(), O_RDWR);
  ASSERT_GE(node, 0);
  Actor server(0), vm(0), packets(0);
  ASSERT_EQ(server.adopt(node).ret, 0);
  ASSERT_EQ(vm.adopt(node).ret, 0);
  ASSERT_EQ(server.call(kMakeVmSvr, 0, 0, 0).value(), 0) << host.kernel_log();
  ASSERT_EQ(vm.call(kPrepVmProc).value(), 0);
  ASSERT_EQ(vm.call(kMakeVmProc, 0).value(), 0) << host.kernel_log();
  ASSERT_EQ(packets.open_path(std::string(kDevRoot) + "/zpip").ret, 0);
  ASSERT_EQ(packets.raw_ioctl(kZpipInit, reinterpret_cast<uintptr_t>(&binding)).value(), 0) << host.kernel_log();
  EXPECT_EQ(server.call(kSetVm96Vpi, 0, 0x700).value(), -ESRCH) << "no device at the port";
  EXPECT_EQ(vm.call(kSetVm96Vpi, 0, 0x600).value(), -EPERM) << "not from the virtual machine process";
  EXPECT_EQ(server.call(kSetVm96Vpi, 0, 0x600).value(), 0);
  EXPECT_EQ(server.call(kSetVm96Vpi, 0, 0x604).value(), -EPERM) << "the server device is set";
  close(node);
}

TEST_F(ModuleHost, AWaiterKeepsTheSessionPastTheEndOfItsSlot) {
  Actor owner(kUser), waiter(0), next(kUser);  // the superuser waits on the owner's session
  Answer slot = owner.open_session();
  ASSERT_GE(slot.ret, 0);
  ASSERT_EQ(owner.call(0x06, uint32_t(slot.ret), 0x4).ret, 0);  // SETSYNC
  ASSERT_EQ(waiter.open_generic().ret, 0);
  waiter.start_call(0x07, uint32_t(slot.ret), 0x1);  // WAITSYNC
  // The command is logged under the kernel lock, which it holds until it sleeps.
  ASSERT_TRUE(host.log_shows("WAITSYNC from pid " + std::to_string(waiter.pid())));
  ASSERT_EQ(owner.close_node().ret, 0);
  EXPECT_EQ(waiter.wait().value(), -ESRCH);
  ASSERT_EQ(next.open_path(session_node(128 + unsigned(slot.ret))).ret, 0);
  EXPECT_EQ(next.call(0x0b, uint32_t(slot.ret)).value(), 0);  // a new structure: sync word 0
}

TEST_F(ModuleHost, WaitsyncNeedsEveryBitAndASignalEndsIt) {
  Actor owner(kUser), waiter(0);
  Answer slot = owner.open_session();
  ASSERT_GE(slot.ret, 0);
  ASSERT_EQ(waiter.open_generic().ret, 0);
  waiter.start_call(0x07, uint32_t(slot.ret), 0x9);
  ASSERT_TRUE(host.log_shows("WAITSYNC from pid " + std::to_string(waiter.pid())));
  ASSERT_EQ(owner.call(0x06, uint32_t(slot.ret), 0x1).ret, 0);
  ASSERT_EQ(owner.call(0x06, uint32_t(slot.ret), 0x28).ret, 0);
  EXPECT_EQ(waiter.wait().value(), 0x29);
  waiter.start_call(0x07, uint32_t(slot.ret), 0x2);
  ASSERT_TRUE(host.log_shows("WAITSYNC from pid " + std::to_string(waiter.pid()), 2));
  kill(waiter.pid(), SIGUSR1);
  EXPECT_EQ(waiter.wait().value(), -EINTR);
}

TEST_F(ModuleHost, AKilledVirtualMachineProcessEndsItsSlotOnce) {
  ASSERT_TRUE(host.load_test_module());
  unsigned minor;
  {
    Actor vm(kUser);
    Answer slot = vm.open_session();
    ASSERT_GE(slot.ret, 0);
    minor = 128 + unsigned(slot.ret);
    ASSERT_EQ(vm.mark_vm().ret, 0);
  }  // killed with its node open: the host releases the node and runs the exit hook
  Actor next(kUser);
  bool reopened = false;
  for (int i = 0; i < 5000 && !reopened; ++i) {
    reopened = next.open_path(session_node(minor)).ret == 0;
    if (!reopened) usleep(1000);
  }
  EXPECT_TRUE(reopened);
  EXPECT_EQ(next.call(0x29).value(), int(minor - 128));
}

TEST_F(ModuleHost, NegativeSyncWordIsReturnedWithAWarning) {
  Actor owner(kUser);
  Answer slot = owner.open_session();
  ASSERT_GE(slot.ret, 0);
  ASSERT_EQ(owner.call(0x06, uint32_t(slot.ret), 0x80000000u).ret, 0);
  EXPECT_LT(owner.call(0x0b, uint32_t(slot.ret)).ret, 0);
  EXPECT_TRUE(host.log_shows("<4>vxlioctl: Warning, negative success value return!\n minor=" +
                             std::to_string(128 + slot.ret) + " cmd=0 val_ret=-2147483648\n"));
}

TEST_F(ModuleHost, UnloadIsRefusedWhileANodeIsOpen) {
  Actor a(kUser);
  ASSERT_EQ(a.open_generic().ret, 0);
  EXPECT_NE(host.rmmod(), 0);
  ASSERT_EQ(a.close_node().ret, 0);
  EXPECT_EQ(host.rmmod(), 0);
  EXPECT_EQ(host.insmod(), 0);
  Actor b(kUser);
  EXPECT_EQ(b.open_generic().ret, 0);
}

// The guest's CMOS clock is the host's local time, from its TZ or else from
// /etc/localtime (the test's own, as it runs isolated), as `date` shows it.
TEST(ModuleClock, TheCmosClockIsTheHostsLocalTimeAsDateShowsIt) {
  ASSERT_NE(getenv("VEXAL_ISOLATED"), nullptr) << "the test replaces /etc/localtime";
  constexpr const char* kZoneFile = "/usr/share/zoneinfo/Asia/Kathmandu";  // UTC+5:45 all year
  const struct {
    const char* what;
    const char* tz;  // null: none, /etc/localtime decides
  } cases[] = {{"TZ west of UTC", "XWT+7:15"}, {"/etc/localtime east of UTC", nullptr}};
  char was[256] = {};
  ssize_t was_length = readlink("/etc/localtime", was, sizeof was - 1);
  unlink("/etc/localtime");
  ASSERT_EQ(symlink(kZoneFile, "/etc/localtime"), 0);
  for (const auto& c : cases) {
    auto date = [&] {
      std::string cmd = c.tz ? std::string("TZ='") + c.tz + "' date +%d%H%M" : "env -u TZ date +%d%H%M";
      FILE* out = popen(cmd.c_str(), "r");
      char text[32] = {};
      bool ok = out && fgets(text, sizeof text, out);
      if (out) pclose(out);
      return ok ? std::string(text, 6) : std::string("none");
    };
    HostKernel host;
    ASSERT_TRUE(host.start_in_zone(c.tz)) << c.what;
    ASSERT_EQ(host.insmod(), 0) << host.kernel_log();
    HostKernel::node("vcmos", "Vexal", 4);
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    std::string before = date();
    std::fflush(nullptr);
    pid_t vm = fork();
    if (vm == 0) {
      static uint32_t req[20];
      int slot = openSysCall() >= 0 ? get_session_slot() : -1;
      int cmos = open((std::string(kDevRoot) + "/vcmos").c_str(), O_RDWR);
      req[1] = uint32_t(slot);
      bool ok = slot >= 0 && makevmproc(slot) == 0 && cmos >= 0 && ioctl(cmos, 0x4d09, req) == 1;  // VIOC_GETCMOS
      const unsigned char* regs = reinterpret_cast<const unsigned char*>(req) + 9;
      char seen[7];
      snprintf(seen, sizeof seen, "%02x%02x%02x", regs[7], regs[4], regs[2]);  // day, hour, minute in BCD
      _exit(ok && write(report[1], seen, 6) == 6 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(vm, &status, 0), vm);
    std::string after = date();
    char seen[7] = {};
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << host.kernel_log();
    ASSERT_EQ(read(report[0], seen, 6), 6);
    EXPECT_TRUE(seen == before || seen == after) << c.what << ": CMOS " << seen << ", date " << before;
    for (int fd : report) close(fd);
  }
  unlink("/etc/localtime");
  if (was_length > 0) {
    EXPECT_EQ(symlink(was, "/etc/localtime"), 0);
  }
}

// A load that fails leaves nothing registered: the next load succeeds.
TEST(ModuleLoad, FailedLoadsLeaveNothingBehind) {
  struct {
    const char* inject;
    const char* pass;
    const char* message;
  } cases[] = {
      {"register_chrdev", "0", "<3>Vexal - cannot register device\n"},
      {"nxe_wait", "0", "<3>Invalid NXE: get a new nxe\n"},
      {"kmalloc", "0", "Vexal: _V_vexalinit(): Couldn't allocate global locks"},
      {"kmalloc", "2", "Vexal: _V_vexalinit(): Couldn't allocate global locks"},
      {"kmalloc", "8", "Vexal: _V_vexalinit(): Couldn't allocate global locks"},
      {nullptr, nullptr, "Vexal: _V_vexalinit(): Unable to install context hooks"},
  };
  for (const auto& c : cases) {
    HostKernel host;
    ASSERT_TRUE(host.start());
    if (c.inject) {
      ASSERT_EQ(host.command({"inject", c.inject, c.pass, "1"}), 0);
    } else {
      ASSERT_TRUE(host.load_test_module());  // it holds two of the hooks
    }
    EXPECT_NE(host.insmod(), 0) << c.message;
    EXPECT_TRUE(host.log_shows(c.message)) << host.kernel_log();
    if (!c.inject) continue;
    EXPECT_EQ(host.insmod(), 0) << c.message;
    Actor a(kUser);
    EXPECT_EQ(a.open_generic().ret, 0) << c.message;
  }
}

}  // namespace
}  // namespace kt
