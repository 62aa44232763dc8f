// Host-side drivers of terminals: GETPPIFUNC and GETKBPPIFUNC answered from
// the host kernel's registry, their handles resolved by a module.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "host_fixture.h"
#include "testmod_abi.h"

using namespace hktest;

namespace {

constexpr unsigned long kGetPpiFunc = 0x4d0a, kGetKbPpiFunc = 0x4d0b;

// What both requests fill in: a fixed magic, the handle that a module later passes to reach the
// driver, and the data number given when the driver was registered.
struct Record {
  uint32_t magic, function, data;
};

// ioctl's result: 0, or the errno it failed with.
int query(int fd, unsigned long request, void* record) { return ioctl(fd, request, record) == 0 ? 0 : errno; }

// Registers drivers step by step and asks the same terminal after each step, so the order of the
// commands matters: the keyboard request must still fail while only the screen driver exists.
TEST(HostSideDrivers, TerminalsAnswerFromTheRegistry) {
  HostKernel host;
  ASSERT_TRUE(host.start());
  ASSERT_TRUE(host.load_test_module());
  host.use();
  // A pseudo-terminal pair stands in for a real terminal. The master has to be granted and
  // unlocked before its other side can be opened, and O_NOCTTY keeps either from becoming the
  // test's controlling terminal.
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int tty = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(tty, 0);
  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  Record r{};
  EXPECT_EQ(query(tty, kGetPpiFunc, &r), ENOTTY) << "no driver: as the terminal itself answers";

  ASSERT_EQ(host.command({"ppi", "screen", "terminal", "7"}).status, 0);
  EXPECT_NE(host.command({"ppi", "screen", "nosuch"}).status, 0);
  EXPECT_NE(host.command({"ppi", "mouse", "terminal"}).status, 0);
  ASSERT_EQ(query(tty, kGetPpiFunc, &r), 0);
  EXPECT_EQ(r.magic, 0xfefeefefu);
  EXPECT_EQ(r.data, 7u);
  EXPECT_EQ(query(tty, kGetKbPpiFunc, &r), ENOTTY) << "no keyboard driver yet";
  EXPECT_EQ(query(pipes[0], kGetPpiFunc, &r), ENOTTY) << "not a terminal";
  // Address 8 is not mapped, so the request must report EFAULT when it cannot store the record.
  EXPECT_EQ(query(tty, kGetPpiFunc, reinterpret_cast<void*>(8)), EFAULT);

  Record screen{};
  ASSERT_EQ(query(tty, kGetPpiFunc, &screen), 0);
  ASSERT_EQ(host.command({"ppi", "keyboard", "terminal"}).status, 0);
  Record keyboard{};
  ASSERT_EQ(query(tty, kGetKbPpiFunc, &keyboard), 0);
  EXPECT_NE(keyboard.function, screen.function);

  std::string node = host.node("t", "hktest", 0);
  int dev = open(node.c_str(), O_RDWR);
  ASSERT_GE(dev, 0);
  EXPECT_EQ(ioctl(dev, testmod::kPpiCall, keyboard.function), 1) << "a module reaches the driver by its handle";
  // The sum of two non-zero handles equals neither of them, which gives a value that was not
  // handed out here.
  EXPECT_EQ(ioctl(dev, testmod::kPpiCall, keyboard.function + screen.function), -1) << "an unknown handle";
  EXPECT_EQ(errno, EINVAL);
  close(dev);
  close(tty);
  close(master);
  close(pipes[0]);
  close(pipes[1]);
}

}  // namespace
