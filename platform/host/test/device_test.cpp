// Real processes reach the test module's device through libsys.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include "host_fixture.h"
#include "testmod_abi.h"

using namespace hktest;
using namespace testmod;

namespace {

// Tests work on minor 0 while the counters are read through a separate open file on minor 1, so
// reading them doesn't disturb the file under test.
class Device : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.start());
    ASSERT_TRUE(host_.load_test_module()) << host_.kernel_log();
    host_.use();
    node0_ = host_.node("t0", "hktest", 0);
    node1_ = host_.node("t1", "hktest", 1);
    stats_fd_ = open(node1_.c_str(), O_RDWR);
    ASSERT_GE(stats_fd_, 0);
  }
  void TearDown() override { close(stats_fd_); }

  // The module's counters, without the open file that reads them.
  Stats stats() {
    Stats s{};
    EXPECT_EQ(ioctl(stats_fd_, kStats, &s), 0);
    // stats_fd_ stays open until TearDown(), so it adds one to opens and nothing to releases.
    s.opens -= 1;
    return s;
  }

  HostKernel host_;
  std::string node0_, node1_;
  int stats_fd_ = -1;
};

TEST_F(Device, OpenForkDupAndReleaseOnce) {
  int fd = open(node0_.c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << strerror(errno);
  EXPECT_EQ(ioctl(fd, kWhoAmI, 0), getpid());

  // 20 goes in and 41 comes back in another field, with the text in capitals, so the structure
  // must have been copied in both directions.
  Echo e{20, "vexal", 0};
  ASSERT_EQ(ioctl(fd, kEcho, &e), 0);
  EXPECT_EQ(e.out, 41u);
  EXPECT_STREQ(e.text, "VEXAL");

  ASSERT_EQ(write(fd, "hello", 5), 5);
  char buf[16] = {};
  ASSERT_EQ(read(fd, buf, sizeof buf), 5);
  EXPECT_STREQ(buf, "hello");

  // The child shares the open file and is itself during its requests.
  int child = in_child([&] {
    // The descriptor was opened by the parent, yet the answer must be the child's pid: identity
    // belongs to the request, not to the open file. The exit codes 1 to 3 tell which step failed.
    if (ioctl(fd, kWhoAmI, 0) != getpid()) return 1;
    if (write(fd, "kid", 3) != 3) return 2;
    return close(fd) == 0 ? 0 : 3;
  });
  EXPECT_EQ(child, 0);
  EXPECT_EQ(stats().releases, 0u);

  int copy = dup(fd);
  ASSERT_GE(copy, 0);
  close(fd);
  EXPECT_EQ(stats().releases, 0u);
  // These are the 3 bytes "kid" that the child wrote, read through the duplicate after the first
  // descriptor was closed.
  ASSERT_EQ(read(copy, buf, sizeof buf), 3);
  int moved = dup2(copy, 40);
  ASSERT_EQ(moved, 40);
  // From here descriptor 40 is the last holder, so the close of 40 below is the one that must
  // release.
  close(copy);
  EXPECT_EQ(ioctl(40, kWhoAmI, 0), getpid());
  EXPECT_EQ(stats().releases, 0u);
  close(40);

  Stats s = stats();
  // fork, dup and dup2 share one open file, so they count as a single open with a single release.
  EXPECT_EQ(s.opens, 1u);
  EXPECT_EQ(s.releases, 1u);
  EXPECT_EQ(s.last_release_pid, getpid());
}

TEST_F(Device, OpenFileSurvivesExec) {
  int fd = open(node0_.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  int status = in_child([&] {
    // The descriptor keeps its number over exec, so the helper is told it as text. The 127 below
    // is reached only when execl itself fails.
    std::string arg = std::to_string(fd);
    execl(EXEC_HELPER_PATH, "host_exec_helper", arg.c_str(), static_cast<char*>(nullptr));
    return 127;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(stats().releases, 0u);
  close(fd);
  // Checked without waiting: the release must have run by the time the last close returns.
  EXPECT_EQ(stats().releases, 1u);
}

TEST_F(Device, ReleaseWhenLastHolderExits) {
  int child = in_child([&] {
    int fd = open(node0_.c_str(), O_RDWR);
    return fd >= 0 ? 0 : 1;  // exits without closing
  });
  ASSERT_EQ(child, 0);
  // Unlike after a close, the release may come a little after waitpid has reported the exit, so
  // the test waits for it.
  EXPECT_TRUE(eventually([&] { return stats().releases == 1; }));
}

TEST_F(Device, BadPointersAnswerEfault) {
  int fd = open(node0_.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // Address 16 lies in the first page, which is normally unmapped. The other address, 0xC0001000,
  // lies above the 3 GB of user space of i386 Linux.
  void* bad = reinterpret_cast<void*>(16);
  void* kernel = reinterpret_cast<void*>(0xC0001000u);
  struct Case {
    const char* what;
    std::function<long()> call;
  } cases[] = {
      {"ioctl copying out", [&] { return long(ioctl(fd, kStats, bad)); }},
      {"ioctl copying in", [&] { return long(ioctl(fd, kEcho, bad)); }},
      {"ioctl on kernel space", [&] { return long(ioctl(fd, kEcho, kernel)); }},
      {"write", [&] { return long(write(fd, bad, 4)); }},
      {"read", [&] {
         // A byte must be queued for the read to get as far as the bad buffer. If the write fails,
         // the 0 returned breaks the expected -1.
         if (write(fd, "x", 1) != 1) return 0L;
         return long(read(fd, bad, 1));
       }},
  };
  for (const Case& c : cases) {
    // Cleared so that an EFAULT left by the previous case can't satisfy the check.
    errno = 0;
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(errno, EFAULT) << c.what;
  }
  // The device still answers.
  EXPECT_EQ(ioctl(fd, kWhoAmI, 0), getpid());
  close(fd);
}

TEST_F(Device, OpenErrorsAndDefaults) {
  std::string refused = host_.node("t9", "hktest", kRefusedMinor);
  std::string nodriver = host_.node("none", "nosuchdriver", 0);
  errno = 0;
  EXPECT_EQ(open(refused.c_str(), O_RDWR), -1);
  EXPECT_EQ(errno, ENODEV);
  errno = 0;
  EXPECT_EQ(open(nodriver.c_str(), O_RDWR), -1);
  // A refused minor and a node without a driver look alike to the caller, whereas a path that
  // doesn't exist answers ENOENT below.
  EXPECT_EQ(errno, ENODEV);
  errno = 0;
  EXPECT_EQ(open((host_.dir() + "/dev/missing").c_str(), O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  // Read-only open file: no writing.
  int fd = open(node0_.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  errno = 0;
  EXPECT_EQ(write(fd, "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
  // The read-only file refuses writing but still takes an ioctl: the unknown request gets as far
  // as EINVAL, not EBADF.
  EXPECT_EQ(ioctl(fd, 0x7777, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  close(fd);
  // Plain files outside the device root are the C library's.
  std::string plain = host_.dir() + "/plain";
  int pf = open(plain.c_str(), O_CREAT | O_RDWR, 0600);
  ASSERT_GE(pf, 0);
  EXPECT_EQ(write(pf, "abc", 3), 3);
  close(pf);
}

TEST_F(Device, PollAndSelectMixDevicesAndPipes) {
  int fd = open(node0_.c_str(), O_RDWR | O_NONBLOCK);
  ASSERT_GE(fd, 0);
  char c;
  errno = 0;
  EXPECT_EQ(read(fd, &c, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  pollfd fds[2] = {{fd, POLLIN, 0}, {p[0], POLLIN, 0}};
  EXPECT_EQ(poll(fds, 2, 0), 0);

  // A plain descriptor ends the wait.
  ASSERT_EQ(write(p[1], "p", 1), 1);
  // With no time-out, a poll that watched the device alone would hang here.
  EXPECT_EQ(poll(fds, 2, -1), 1);
  EXPECT_EQ(fds[0].revents, 0);
  EXPECT_EQ(fds[1].revents, POLLIN);
  // Empties the pipe, so that the next poll can be ended by the device alone.
  ASSERT_EQ(read(p[0], &c, 1), 1);

  // Another process writing to the device ends it.
  pid_t writer = fork();
  if (writer == 0) {
    // The writer opens the node itself, so the byte reaches fd through the device and not through
    // a shared open file.
    int wfd = open(node0_.c_str(), O_WRONLY);
    _exit(write(wfd, "d", 1) == 1 ? 0 : 1);
  }
  // The limit keeps a lost wake-up from hanging the test. It makes no difference whether the byte
  // arrives before the poll starts or during it.
  EXPECT_EQ(poll(fds, 2, 5000), 1);
  EXPECT_EQ(fds[0].revents, POLLIN);
  int status;
  waitpid(writer, &status, 0);

  fd_set rd;
  FD_ZERO(&rd);
  FD_SET(fd, &rd);
  FD_SET(p[0], &rd);
  timeval tv{0, 0};
  // select takes the highest descriptor plus one. The device's byte hasn't been read yet and the
  // pipe is empty, so exactly one is ready.
  EXPECT_EQ(select(std::max(fd, p[0]) + 1, &rd, nullptr, nullptr, &tv), 1);
  EXPECT_TRUE(FD_ISSET(fd, &rd));
  EXPECT_FALSE(FD_ISSET(p[0], &rd));

  // Time-out with nothing ready.
  ASSERT_EQ(read(fd, &c, 1), 1);
  EXPECT_EQ(poll(fds, 2, 20), 0);
  close(fd);
  close(p[0]);
  close(p[1]);
}

// Empty on purpose: the default action of SIGUSR1 would end the process, while a handler that
// returns lets the sleeping call end with EINTR.
void on_usr1(int) {}

TEST_F(Device, WaiterInterruptedBySignalAndWokenByPoke) {
  int fd = open(node0_.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct Case {
    const char* what;
    bool by_signal;
    int expected_exit;
  } cases[] = {{"signal", true, EINTR}, {"poke", false, 0}};
  for (const Case& c : cases) {
    pid_t waiter = fork();
    if (waiter == 0) {
      // The flags stay zero. With SA_RESTART the interrupted call could be started again instead
      // of answering EINTR.
      struct sigaction sa {};
      sa.sa_handler = on_usr1;
      sigaction(SIGUSR1, &sa, nullptr);
      int r = ioctl(fd, kWait, 0);
      // The exit status carries errno to the parent, so one comparison covers both cases: EINTR
      // for the signal, 0 for the poke.
      _exit(r == 0 ? 0 : errno);
    }
    // Signal and poke must find the waiter asleep, since either one could be missed before the
    // wait begins.
    ASSERT_TRUE(eventually([&] { return stats().waiters == 1; })) << c.what;
    if (c.by_signal) kill(waiter, SIGUSR1); else ioctl(fd, kPoke, 0);
    int status = 0;
    waitpid(waiter, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << c.what;
    EXPECT_EQ(WEXITSTATUS(status), c.expected_exit) << c.what;
    EXPECT_EQ(stats().waiters, 0u);
  }
  close(fd);
}

// A handler that makes a call of its own, as the monitor's child-death
// handler does, runs once the call it interrupted has ended.
int g_handler_fd = -1;
// Written in the handler and read by the interrupted code, hence volatile. The initial 0 is no
// process's pid, so a handler that never ran is noticed.
volatile int g_handler_answer = 0;
void call_from_handler(int) { g_handler_answer = ioctl(g_handler_fd, kWhoAmI, 0); }

TEST_F(Device, AHandlerCallsTheDeviceAfterTheCallItInterrupted) {
  int fd = open(node0_.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  std::fflush(nullptr);
  pid_t waiter = fork();
  if (waiter == 0) {
    g_handler_fd = fd;
    struct sigaction sa {};
    sa.sa_handler = call_from_handler;
    sigaction(SIGUSR1, &sa, nullptr);
    int r = ioctl(fd, kWait, 0);
    int err = errno;
    // Both halves must hold: the outer wait ended with EINTR, and the handler's own call got a
    // real answer, the pid of this child.
    _exit(r == -1 && err == EINTR && g_handler_answer == getpid() ? 0 : 1);
  }
  ASSERT_TRUE(eventually([&] { return stats().waiters == 1; }));
  kill(waiter, SIGUSR1);
  int status = 0;
  // Polls with WNOHANG, because a plain waitpid would hang the test if the two calls waited for
  // each other. In that case the waiter is killed and reaped below.
  bool ended = eventually([&] { return waitpid(waiter, &status, WNOHANG) == waiter; });
  if (!ended) {
    kill(waiter, SIGKILL);
    waitpid(waiter, &status, 0);
  }
  EXPECT_TRUE(ended) << "the handler's call waits for the one it interrupted";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(fd);
}

TEST_F(Device, IgnoredSignalDoesNotInterrupt) {
  int fd = open(node0_.c_str(), O_RDWR);
  pid_t waiter = fork();
  if (waiter == 0) {
    signal(SIGUSR2, SIG_IGN);
    _exit(ioctl(fd, kWait, 0) == 0 ? 0 : errno);
  }
  ASSERT_TRUE(eventually([&] { return stats().waiters == 1; }));
  // SIGUSR2 is ignored explicitly and SIGCHLD by default, so both ways of having no effect are
  // covered.
  kill(waiter, SIGUSR2);
  kill(waiter, SIGCHLD);
  // Still asleep until poked.
  ioctl(fd, kPoke, 0);
  int status = 0;
  waitpid(waiter, &status, 0);
  // Had a signal ended the sleep, the child would have exited with EINTR instead of 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(fd);
}

TEST_F(Device, KilledWaiterDoesNotWedge) {
  pid_t waiter = fork();
  if (waiter == 0) {
    // The child opens the file itself and is its sole holder, so killing it must both end the
    // sleep and release the file.
    int fd = open(node0_.c_str(), O_RDWR);
    ioctl(fd, kWait, 0);
    _exit(1);
  }
  ASSERT_TRUE(eventually([&] { return stats().waiters == 1; }));
  kill(waiter, SIGKILL);
  waitpid(waiter, nullptr, 0);
  EXPECT_TRUE(eventually([&] {
    // Both counters come from one snapshot, so the condition can't combine values from different
    // moments.
    Stats s = stats();
    return s.waiters == 0 && s.releases == 1;
  }));
  int fd = open(node0_.c_str(), O_RDWR);
  EXPECT_EQ(ioctl(fd, kPoke, 0), 0);
  EXPECT_EQ(ioctl(fd, kWhoAmI, 0), getpid());
  close(fd);
}

TEST_F(Device, AccessFollowsNodeModeAndCurrentIds) {
  std::string root_only = host_.node("secret", "hktest", 2, 0600);
  int status = in_child([&] {
    // Real and effective ids become unprivileged while the saved one stays 0, which lets
    // seteuid(0) succeed later. Exit codes 10 and 11 mean that changing ids failed; 1 to 4 are
    // wrong answers of the device.
    if (setresuid(65534, 65534, 0) != 0) return 10;
    if (open(root_only.c_str(), O_RDWR) != -1 || errno != EACCES) return 1;
    int fd = open(node0_.c_str(), O_RDWR);
    if (fd < 0) return 2;
    if (ioctl(fd, kPriv, 0) != -1 || errno != EPERM) return 3;
    // The saved set-uid brings privilege back, and the host kernel sees it.
    if (seteuid(0) != 0) return 11;
    // The same open file was refused a moment ago: privilege is judged at each request by the
    // current effective id, not by the ids at open.
    if (ioctl(fd, kPriv, 0) != 0) return 4;
    return 0;
  });
  EXPECT_EQ(status, 0);
}

TEST_F(Device, EventHookRunsOnReturn) {
  int fd = open(node0_.c_str(), O_RDWR);
  unsigned before = stats().ret_user_hooks;
  EXPECT_EQ(ioctl(fd, kPostEvent, 0), 0);
  // Exactly one more: the calls that read the counters must not run the hook themselves.
  EXPECT_EQ(stats().ret_user_hooks, before + 1);
  close(fd);
}

// As fork copies regbase on the real host, a child starts bound to its
// parent's session, keeps it over exec, and the fork hook runs as the child;
// a child that binds elsewhere has its own session from then on.
TEST_F(Device, TheSessionFollowsForkAndExecAndEndsWithEachProcess) {
  int fd = open(node0_.c_str(), O_RDWR);
  // An argument of 0 asks for the current session and 0 is the answer when there is none; another
  // value binds to it and is returned.
  ASSERT_EQ(ioctl(fd, kSession, 0), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t unbound = fork();
  if (unbound == 0) _exit(ioctl(fd, kSession, 0) == 0 ? 0 : 1);
  int status = -1;
  ASSERT_EQ(waitpid(unbound, &status, 0), unbound);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(stats().fork_hooks, 0u) << "nothing to inherit";
  EXPECT_EQ(stats().exit_hooks, 0u);

  ASSERT_EQ(ioctl(fd, kSession, 0x1234), 0x1234);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  if (child == 0) {
    // fork has returned here: the host kernel has seen the child.
    char c;
    // The child reports that it is running and then waits, so the parent reads the fork counters
    // while the child is still alive and its exit hook can't have run.
    if (write(ready[1], "s", 1) != 1 || read(go[0], &c, 1) != 1) _exit(2);
    _exit(ioctl(fd, kSession, 0) == 0x1234 ? 0 : 1);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  Stats s = stats();
  EXPECT_EQ(s.fork_hooks, 1u);
  EXPECT_EQ(s.fork_session, 0x1234u);
  EXPECT_EQ(s.fork_pid, child) << "the hook runs as the child";
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[0]);
  close(go[1]);
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "bound in the child";
  // The exit hook may run shortly after waitpid returns, so its count is awaited.
  EXPECT_TRUE(eventually([&] { return stats().exit_hooks == 1; })) << "its binding ends with it";
  EXPECT_EQ(stats().exit_session, 0x1234u);

  EXPECT_EQ(in_child([&] {
    std::string arg = std::to_string(fd);
    // The helper gets the expected session as a second argument, to compare after exec.
    execl(EXEC_HELPER_PATH, "host_exec_helper", arg.c_str(), "0x1234", static_cast<char*>(nullptr));
    return 127;
  }), 0) << "bound after exec";
  EXPECT_EQ(stats().fork_hooks, 2u);
  EXPECT_EQ(ioctl(fd, kSession, 0), 0x1234) << "the parent keeps its binding";

  // A virtual-machine process that binds elsewhere and dies runs the exit hook with its own session.
  EXPECT_TRUE(eventually([&] { return stats().exit_hooks == 2; }));
  pid_t vm = fork();
  if (vm == 0) {
    ioctl(fd, kSession, 0x5678);
    ioctl(fd, kMarkVm, 0);
    // Written once the session is changed and the process marked, so the kill can't come before
    // either.
    if (write(ready[1], "r", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  close(ready[1]);
  kill(vm, SIGKILL);
  waitpid(vm, nullptr, 0);
  EXPECT_TRUE(eventually([&] { return stats().exit_hooks == 3; }));
  // 0x5678 and not the inherited 0x1234: the child's own binding replaced the one it got at fork.
  EXPECT_EQ(stats().exit_session, 0x5678u);
  close(fd);
}

TEST_F(Device, MmapSharesKernelPage) {
  int fd = open(node0_.c_str(), O_RDWR);
  ASSERT_EQ(ioctl(fd, kPagePut, 0x1234), 0);
  void* m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ASSERT_NE(m, MAP_FAILED) << strerror(errno);
  // volatile forces real loads and stores, since the module reads and writes the same page without
  // the compiler knowing.
  volatile uint32_t* word = static_cast<volatile uint32_t*>(m);
  EXPECT_EQ(*word, 0x1234u);
  *word = 0xbeef;
  EXPECT_EQ(ioctl(fd, kPageGet, 0), 0xbeef);
  // A child inherits the mapping of the same page.
  EXPECT_EQ(in_child([&] {
    *word = 0xcafe;
    return 0;
  }), 0);
  // The child's store must show here. With a private copy in the child, the page would still hold
  // 0xbeef.
  EXPECT_EQ(ioctl(fd, kPageGet, 0), 0xcafe);
  munmap(m, 4096);

  struct Case {
    const char* what;
    int open_flags, prot, flags;
    off_t offset;
    size_t length;
    int error;
  } cases[] = {
      {"two pages", O_RDWR, PROT_READ, MAP_SHARED, 0, 8192, EINVAL},
      {"unaligned offset", O_RDWR, PROT_READ, MAP_SHARED, 0x1001, 4096, EINVAL},
      {"shared writable on a read-only file", O_RDONLY, PROT_READ | PROT_WRITE, MAP_SHARED, 0, 4096, EACCES},
  };
  for (const Case& c : cases) {
    // Opened anew for each case because the open mode is part of it: the last one needs a
    // read-only file to get EACCES.
    int f = open(node0_.c_str(), c.open_flags);
    errno = 0;
    EXPECT_EQ(mmap(nullptr, c.length, c.prot, c.flags, f, c.offset), MAP_FAILED) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
    close(f);
  }
  close(fd);
}

TEST_F(Device, SimulatedSpaceCallsUseTheCallersDescriptors) {
  int dev = open(node0_.c_str(), O_RDWR);
  std::string path = host_.dir() + "/image";
  int rw = open(path.c_str(), O_CREAT | O_RDWR, 0600);
  // A second, read-only open file of the same image: the same size change is accepted through rw
  // and refused through ro.
  int ro = open(path.c_str(), O_RDONLY);
  struct Case {
    const char* what;
    unsigned request;
    MapK args;
    int result;
  } cases[] = {
      {"truncate writable", kTruncK, {0, 0x3000, rw}, 0},
      {"truncate read-only", kTruncK, {0, 0x1000, ro}, -EINVAL},
      {"truncate closed", kTruncK, {0, 0x1000, 99}, -EBADF},
      {"map", kMapK, {0xB1000000u, 0x3000, rw}, 0},
      {"map closed", kMapK, {0xB1000000u, 0x3000, 99}, -EBADF},
      {"map unaligned", kMapK, {0xB1000100u, 0x3000, rw}, -EINVAL},
  };
  for (const Case& c : cases) {
    int r = ioctl(dev, c.request, &c.args);
    // Success and failure go into one column as the kernel counts them: a failed call is turned
    // back from -1 and errno into -errno.
    EXPECT_EQ(r < 0 ? -errno : r, c.result) << c.what;
  }
  // The first case set the size to 0x3000. The refused calls that asked for 0x1000 must have left
  // it alone.
  EXPECT_EQ(lseek(rw, 0, SEEK_END), 0x3000);
  close(rw);
  close(ro);
  close(dev);
}

volatile sig_atomic_t g_got_usr2 = 0;
void on_usr2(int) { g_got_usr2 = 1; }

TEST_F(Device, SignalFromTheKernelArrivesWhenTheCallReturns) {
  int fd = open(node0_.c_str(), O_RDWR);
  struct sigaction sa {}, old{};
  sa.sa_handler = on_usr2;
  // The old action is kept and put back at the end, because this process goes on to run other
  // tests.
  sigaction(SIGUSR2, &sa, &old);
  g_got_usr2 = 0;
  EXPECT_EQ(ioctl(fd, kSendSig, SIGUSR2), 0);
  // Checked straight after the call, with no waiting: the handler must have run by the time ioctl
  // returns, and the call still answers 0 and not EINTR.
  EXPECT_EQ(g_got_usr2, 1);
  sigaction(SIGUSR2, &old, nullptr);
  close(fd);
}

TEST_F(Device, DescriptorTablesAndPrivateTss) {
  int fd = open(node0_.c_str(), O_RDWR);
  struct Case {
    // The table entry is the selector shifted right by 3; the low bits hold the privilege level
    // and the table choice. So 0x10 is entry 2, 0x2b entry 5 and 0x1013 entry 514, while 0x10000
    // gives 8192, one past the last entry a GDT can have.
    unsigned selector;
    int result;
  } cases[] = {{0x10, -EPERM}, {0x2b, -EPERM}, {0x1013, 0}, {0x101b, 0}, {0x10000, -EINVAL}};
  for (const Case& c : cases) {
    int r = ioctl(fd, kSetGdt, c.selector);
    EXPECT_EQ(r < 0 ? -errno : r, c.result) << std::hex << c.selector;
  }
  EXPECT_EQ(ioctl(fd, kTssStack, 0), 1);
  // A virtual machine process owns entries 1-127 (selectors 0x08-0x3ff) too.
  pid_t vm = fork();
  if (vm == 0) {
    int own = open(node0_.c_str(), O_RDWR);
    if (own < 0 || ioctl(own, kMarkVm, 0) != 0) _exit(10);
    // The borders in entries: 0x3ff is 127, the last one allowed, and 0x400 is 128, refused again.
    // Entry 0 is the null descriptor and stays refused, while 0x1013 is open to this process as to
    // an ordinary one.
    const Case vm_cases[] = {{0x08, 0}, {0x10, 0}, {0x2b, 0}, {0x3ff, 0}, {0x0, -EPERM}, {0x400, -EPERM}, {0x1013, 0}};
    int failed = 0;
    for (const Case& c : vm_cases) {
      int r = ioctl(own, kSetGdt, c.selector);
      // Noted instead of exiting, so the remaining cases still run. Exit code 10 means the set-up
      // failed, 11 a wrong answer.
      if ((r < 0 ? -errno : r) != c.result) failed = 1;
    }
    _exit(failed ? 11 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(vm, &status, 0), vm);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  int r = ioctl(fd, kSetGdt, 0x10);
  EXPECT_EQ(r < 0 ? -errno : r, -EPERM) << "still refused to another process";
  close(fd);
}

TEST_F(Device, KmallocFailureInjected) {
  int fd = open(node0_.c_str(), O_RDWR);
  EXPECT_EQ(ioctl(fd, kKmalloc, 64), 0);
  // The first number lets that many allocations through and the second makes that many fail, as
  // the next three calls show: success, ENOMEM, success.
  ASSERT_EQ(host_.command({"inject", "kmalloc", "1", "1"}).status, 0);
  EXPECT_EQ(ioctl(fd, kKmalloc, 64), 0);
  EXPECT_EQ(ioctl(fd, kKmalloc, 64), -1);
  EXPECT_EQ(errno, ENOMEM);
  EXPECT_EQ(ioctl(fd, kKmalloc, 64), 0);
  // The injected failure is used up by now, so this one fails for its size.
  EXPECT_EQ(ioctl(fd, kKmalloc, 256 * 1024), -1);
  close(fd);
}

TEST_F(Device, SteppedTimersOrderCancelAndRearm) {
  int fd = open(node0_.c_str(), O_RDWR);
  // A step of 0 reads the clock without moving it. The times below are relative to this value.
  unsigned long start = host_.tick(0);
  TimerArm arms[] = {{0, 5, 0}, {1, 3, 0}, {2, 3, 0}, {3, 2, 2}};
  for (TimerArm& a : arms) ASSERT_EQ(ioctl(fd, kTimerArm, &a), 0);
  // Cancelling answers 1 while the timer is pending and 0 once it isn't. Timer 2 was due at +3
  // together with timer 1, so cancelling it must leave timer 1 alone.
  EXPECT_EQ(ioctl(fd, kTimerCancel, 2), 1);
  EXPECT_EQ(ioctl(fd, kTimerCancel, 2), 0);
  EXPECT_EQ(host_.tick(10), start + 10);
  TimerLog log{};
  ASSERT_EQ(ioctl(fd, kTimerLog, &log), 0);
  // Timer 3 fires at +2 and re-arms itself twice (+4, +6); 1 at +3; 0 at +5.
  struct {
    uint32_t id, at;
  } expected[] = {{3, 2}, {1, 3}, {3, 4}, {0, 5}, {3, 6}};
  // Asserted first because the loop reads five entries. A sixth would mean that the cancelled
  // timer fired.
  ASSERT_EQ(log.count, 5u);
  for (unsigned i = 0; i < 5; ++i) {
    EXPECT_EQ(log.entries[i].id, expected[i].id) << i;
    EXPECT_EQ(log.entries[i].jiffies, start + expected[i].at) << i;
  }
  close(fd);
}

// The host's own hardware behind module code's port instructions, and page
// reclaim asking the memory-pressure hook.
TEST(HostHardware, PortBusCmosAndReclaim) {
  HostKernel host;
  // Starts its own host instead of using the Device fixture, because the CMOS value has to be
  // given at start.
  ASSERT_TRUE(host.start(true, {"--cmos-floppy", "0x24"}));
  ASSERT_TRUE(host.load_test_module()) << host.kernel_log();
  host.use();
  int fd = open(host.node("t0", "hktest", 0).c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  // The port is in the low 16 bits and the value above them: 0x70 | 0x10 << 16 = 0x100070 writes
  // 0x10 to port 0x70, which selects the register that port 0x71 then reads. For kPortIn the upper
  // half is the width in bytes.
  ASSERT_EQ(ioctl(fd, kPortOut, 0x70 | 0x10 << 16), 0);
  EXPECT_EQ(ioctl(fd, kPortIn, 0x71 | 1 << 16), 0x24) << "register 0x10 of the host's CMOS";
  ASSERT_EQ(ioctl(fd, kPortOut, 0x70 | 0x0e << 16), 0);
  EXPECT_EQ(ioctl(fd, kPortIn, 0x71 | 1 << 16), 0);
  EXPECT_EQ(ioctl(fd, kPortIn, 0x3f8 | 1 << 16), 0xff) << "a port nothing answers";
  // An unanswered port reads as all ones in the width asked for, so two bytes give 0xffff.
  EXPECT_EQ(ioctl(fd, kPortIn, 0x3f8 | 2 << 16), 0xffff);

  Stats s{};
  ASSERT_EQ(host.command({"swap", "3"}).status, 0);
  ASSERT_EQ(ioctl(fd, kStats, &s), 0);
  EXPECT_EQ(s.pressure_hooks, 1u);
  EXPECT_EQ(s.pressure_priority, 3u);
  // Skips none and fails one: the first try fails, the hook runs, and the retry succeeds. With two
  // failures, below, the retry fails as well and the caller gets ENOMEM.
  ASSERT_EQ(host.command({"inject", "pages", "0", "1"}).status, 0);
  EXPECT_EQ(ioctl(fd, kPage, 0), 0) << "the second try after the hook gets the page";
  ASSERT_EQ(ioctl(fd, kStats, &s), 0);
  EXPECT_EQ(s.pressure_hooks, 2u) << "a failed page allocation runs the hook";
  EXPECT_EQ(s.pressure_priority, 6u);
  ASSERT_EQ(host.command({"inject", "pages", "0", "2"}).status, 0);
  EXPECT_EQ(ioctl(fd, kPage, 0), -1);
  EXPECT_EQ(errno, ENOMEM);

  CommandResult frames = host.command({"frames"});
  EXPECT_EQ(frames.status, 0);
  for (size_t at = 0; at < frames.output.size();) {
    size_t end = frames.output.find('\n', at);
    // Must stop the test, not just report: npos + 1 is 0, so the loop would start over from the
    // first line for ever.
    ASSERT_NE(end, std::string::npos);
    unsigned pfn = 0, refs = 0;
    EXPECT_EQ(std::sscanf(frames.output.c_str() + at, "%u %u", &pfn, &refs), 2);
    // The listing may hold only frames in use, so a count of 0 would be a freed frame still
    // listed.
    EXPECT_GT(refs, 0u);
    at = end + 1;
  }
  close(fd);
}

}  // namespace
