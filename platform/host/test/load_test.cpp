// Loading and unloading modules, and the load failures a module reports.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "host_fixture.h"
#include "testmod_abi.h"

using namespace hktest;

namespace {

// Each case starts its own host kernel, so a leftover of one failed load cannot affect the next
// case.
TEST(Load, FailuresOfTheModuleLoad) {
  struct Case {
    const char* injection;
    const char* error;
    const char* logged;
  } cases[] = {
      {"register_chrdev", "Input/output error", "<3>hktest - cannot register device"},
      {"nxe_wait", "Invalid argument", "<3>hktest: invalid interface"},
  };
  for (const Case& c : cases) {
    HostKernel host;
    ASSERT_TRUE(host.start());
    host.use();
    std::string node = host.node("t0", "hktest", 0);
    ASSERT_EQ(host.command({"inject", c.injection, "0", "1"}).status, 0) << c.injection;
    // Runs insmod directly instead of through load_test_module(), because the error text is needed
    // as well as the status.
    CommandResult r = host.command({"insmod", TESTMOD_PATH});
    EXPECT_EQ(r.status, 1) << c.injection;
    EXPECT_NE(r.output.find(c.error), std::string::npos) << r.output;
    EXPECT_NE(host.kernel_log().find(c.logged), std::string::npos) << host.kernel_log();
    // Nothing of the failed load stays registered.
    errno = 0;
    // The node file already exists, so the open gets as far as looking for a driver and fails with
    // ENODEV, not ENOENT.
    EXPECT_EQ(open(node.c_str(), O_RDWR), -1);
    EXPECT_EQ(errno, ENODEV);
    // The injection was used up: the next load succeeds.
    EXPECT_TRUE(host.load_test_module()) << c.injection;
    int fd = open(node.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    close(fd);
  }
}

// Follows one module through its life: a second load is refused, an open descriptor blocks the
// unload, closing it lets the same command succeed, and a further unload fails because the module
// is gone.
TEST(Load, UnloadRefusedWhileOpen) {
  HostKernel host;
  ASSERT_TRUE(host.start());
  host.use();
  ASSERT_TRUE(host.load_test_module());
  EXPECT_EQ(host.command({"insmod", TESTMOD_PATH}).status, 1);  // already loaded
  std::string node = host.dir() + "/dev/t0";
  ASSERT_EQ(host.command({"mknod", node, "hktest", "0", "0660"}).status, 0);
  // A minor of 256 is turned down with status 2, unlike the status 1 of the refused loads and
  // unloads in this test.
  EXPECT_EQ(host.command({"mknod", node, "hktest", "256", "0660"}).status, 2);
  int fd = open(node.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  CommandResult busy = host.command({"rmmod", "testmod"});
  EXPECT_EQ(busy.status, 1);
  EXPECT_NE(busy.output.find("busy"), std::string::npos) << busy.output;
  close(fd);
  EXPECT_EQ(host.command({"rmmod", "testmod"}).status, 0);
  errno = 0;
  EXPECT_EQ(open(node.c_str(), O_RDWR), -1);
  EXPECT_EQ(errno, ENODEV);
  EXPECT_EQ(host.command({"rmmod", "testmod"}).status, 1);
}

// The user id is dropped in a child because the test process could not take it back. The test
// itself has to run as root: otherwise setuid fails and the child's status is 10, which keeps that
// case apart from a wrong answer, status 1.
TEST(Load, AdministrationNeedsRoot) {
  HostKernel host;
  ASSERT_TRUE(host.start());
  int status = in_child([&] {
    if (setuid(65534) != 0) return 10;
    CommandResult r = host.command({"insmod", TESTMOD_PATH});
    return r.status == 1 && r.output.find("not permitted") != std::string::npos ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
}

TEST(Load, JiffiesTickOnTheirOwn) {
  HostKernel host;
  ASSERT_TRUE(host.start(false));
  host.use();
  ASSERT_TRUE(host.load_test_module());
  // Only a stepped host kernel takes ticks from outside.
  CommandResult tick = host.command({"tick", "1"});
  EXPECT_EQ(tick.status, 1);
  int fd = open(host.node("t0", "hktest", 0).c_str(), O_RDWR);
  testmod::TimerArm arm{0, 2, 1};
  ASSERT_EQ(ioctl(fd, testmod::kTimerArm, &arm), 0);
  testmod::TimerLog log{};
  // Nothing steps the jiffies here, so the test polls until two timer entries have been logged.
  // The spacing is then checked in recorded jiffies, not in wall time.
  EXPECT_TRUE(eventually([&] { return ioctl(fd, testmod::kTimerLog, &log) == 0 && log.count == 2; }));
  EXPECT_EQ(log.entries[1].jiffies - log.entries[0].jiffies, 2u);
  close(fd);
}

// Bypasses start(), so the fixture never learns the process id and its destructor will not end
// this host kernel. The test has to stop it itself.
TEST(Load, StartDetachesAndAnswersItsPid) {
  HostKernel host;  // its directory only
  std::string d = host.dir();
  CommandResult started = host.command({"start", "--socket", d + "/hk.sock", "--devroot", d + "/dev", "--log",
                                        d + "/kernel.log", "--stepped-jiffies"});
  ASSERT_EQ(started.status, 0) << started.output;
  pid_t daemon = pid_t(std::strtol(started.output.c_str(), nullptr, 10));
  ASSERT_GT(daemon, 0);
  // A stepped count that starts at 0 reads 2 after two steps, which also shows that the detached
  // process answers on the socket.
  EXPECT_EQ(host.tick(2), 2u);
  CommandResult stopped = host.command({"stop"});
  EXPECT_EQ(stopped.status, 0);
  // The check above is an EXPECT so that a failed stop still gets here and leaves no process
  // behind.
  if (stopped.status != 0) kill(daemon, SIGKILL);
  // Gone: its socket with it.
  EXPECT_EQ(host.command({"tick", "0"}).status, 1);
}

// Tells two failures apart: a node file with no host kernel behind it gives ENODEV, while a path
// with no file gives ENOENT.
TEST(Load, NoHostKernelMeansNoDevice) {
  HostKernel host;  // never started
  host.use();
  std::string node = host.node("t0", "hktest", 0);
  errno = 0;
  EXPECT_EQ(open(node.c_str(), O_RDWR), -1);
  EXPECT_EQ(errno, ENODEV);
  errno = 0;
  EXPECT_EQ(open((host.dir() + "/dev/missing").c_str(), O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
