// The image's system calls made directly with int 0x80 in a native i386
// process: each wrapper against the file system and the process, and the
// error numbers of failures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <string>

#include "image_fixture.h"
#include "runtime/jump.h"
#include "runtime/syscalls.h"

namespace {

using Syscalls = fixture::Emulator;

TEST_F(Syscalls, FilesThroughTheWrappers) {
  std::string path = dir() + "/file";
  // EM_O_EXCL makes the open fail on an existing file, so the mode checked below is the one given
  // here. A umask such as 022 takes nothing from 0640.
  int fd = emrt::open(path.c_str(), emrt::EM_O_RDWR | emrt::EM_O_CREAT | emrt::EM_O_EXCL, 0640);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(emrt::write(fd, "hello world", 11), 11);
  EXPECT_EQ(emrt::fsync(fd), 0);
  EXPECT_EQ(emrt::lseek(fd, 6, emrt::EM_SEEK_SET), 6);
  // Zeroed and longer than the 5 bytes read, so the text is terminated for the string comparison.
  char buf[8] = {};
  EXPECT_EQ(emrt::read(fd, buf, 5), 5);
  EXPECT_STREQ(buf, "world");
  EXPECT_EQ(emrt::ftruncate(fd, 5), 0);
  emrt::em_stat64 st{};
  ASSERT_EQ(emrt::fstat64(fd, &st), 0);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mode & emrt::EM_S_IFMT, emrt::EM_S_IFREG);
  EXPECT_EQ(st.st_uid, emrt::geteuid());
  // The host's own stat gives the expected inode and device, which checks the layout of em_stat64
  // as well as the call.
  struct stat native;
  ASSERT_EQ(::stat(path.c_str(), &native), 0);
  emrt::em_stat64 lst{};
  ASSERT_EQ(emrt::lstat64(path.c_str(), &lst), 0);
  EXPECT_EQ(lst.st_ino, uint64_t(native.st_ino));
  EXPECT_EQ(lst.st_dev, uint64_t(native.st_dev));
  emrt::em_statfs fs{};
  EXPECT_EQ(emrt::statfs(path.c_str(), &fs), 0);
  EXPECT_GT(fs.f_bsize, 0u);
  EXPECT_EQ(emrt::close(fd), 0);
  EXPECT_EQ(emrt::unlink(path.c_str()), 0);
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST_F(Syscalls, FailuresAnswerMinusOneWithTheErrorNumber) {
  // The calls are lambdas without captures, as a plain function pointer requires, so the test
  // directory comes in as an argument.
  const struct {
    const char* what;
    int (*call)(const std::string& dir);
    int error;
  } cases[] = {
      {"open of a missing file", [](const std::string& d) { return emrt::open((d + "/none").c_str(), emrt::EM_O_RDONLY, 0); }, emrt::EM_ENOENT},
      {"close of a bad descriptor", [](const std::string&) { return emrt::close(-1); }, emrt::EM_EBADF},
      {"unlink of a missing file", [](const std::string& d) { return emrt::unlink((d + "/none").c_str()); }, emrt::EM_ENOENT},
      {"write to a bad descriptor", [](const std::string&) { return int(emrt::write(999, "x", 1)); }, emrt::EM_EBADF},
      {"kill with a bad signal", [](const std::string&) { return emrt::kill(emrt::getpid(), 999); }, emrt::EM_EINVAL},
  };
  for (const auto& c : cases) {
    // Cleared first, so that a number left by the previous case cannot pass for this one's.
    emrt::em_errno = 0;
    EXPECT_EQ(c.call(dir()), -1) << c.what;
    EXPECT_EQ(emrt::em_errno, c.error) << c.what;
  }
}

TEST_F(Syscalls, ProcessCalls) {
  EXPECT_EQ(emrt::getpid(), ::getpid());
  EXPECT_EQ(emrt::geteuid(), ::geteuid());
  // Signal 0 checks that the process exists and may be signalled, but delivers nothing.
  EXPECT_EQ(emrt::kill(emrt::getpid(), 0), 0);
  EXPECT_EQ(emrt::sigaction(SIGUSR1, emrt::EM_SIG_DFL), 0);
  // EXPECT_EXIT runs its statement in a child process, so neither the exit nor the SIGTERM below
  // ends the test run. The pause keeps the child waiting for the signal.
  EXPECT_EXIT(emrt::exit(7), testing::ExitedWithCode(7), "");
  EXPECT_EXIT(
      {
        emrt::kill(emrt::getpid(), emrt::EM_SIGTERM);
        emrt::pause();
      },
      testing::KilledBySignal(SIGTERM), "");
}

emrt::JumpBuffer jump_back;
int depth_reached;
// Recurses from depth 0 to 5 and jumps out of the sixth frame, so the jump has to discard several
// frames at once. The value 0 is passed on purpose.
void go_deeper(int depth) {
  depth_reached = depth;
  if (depth == 5) emLongjmp(&jump_back, 0);
  if (depth < 5) go_deeper(depth + 1);
}

TEST(Jump, LongjmpReturnsToTheSetjmpWithItsValue) {
  // Volatile, because a plain local changed between setjmp and longjmp has no defined value after
  // the jump.
  volatile int passes = 0;
  // Called once but returns three times: with 0 directly, with 42 from the jump below, and with 1
  // from go_deeper. passes counts the returns and picks the step.
  int got = emSetjmp(&jump_back);
  ++passes;
  if (passes == 1) {
    EXPECT_EQ(got, 0);
    emLongjmp(&jump_back, 42);
  }
  if (passes == 2) {
    EXPECT_EQ(got, 42);
    go_deeper(0);
  }
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(got, 1) << "a value of 0 comes back as 1";
  EXPECT_EQ(depth_reached, 5);
}

}  // namespace
