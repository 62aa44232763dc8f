// The hand-over to the session monitor: names, arguments and a failed exec.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "fresh_process.h"
#include "base/session_start.h"
#include "test_files.h"

namespace {

// Checks the argument vectors for starting dos or win with a temporary configuration, and that a
// failed exec returns its errno to the caller.
TEST(SessionStart, TemporaryNameAndArguments) {
  EXPECT_EQ(tempConfigName(4321), ".tmp4321");
  EXPECT_EQ(dosArguments(true, ".tmp7"), (std::vector<std::string>{"dos", "+k.tmp7", "+x"}));
  EXPECT_EQ(dosArguments(false, ".tmp7"), (std::vector<std::string>{"win", "+k.tmp7", "+x"}));
}

TEST(SessionStart, FailedExecLeavesTheProcessAsItWas) {
  std::string empty = temp_dir("no-dos");
  inFreshProcess([&] {
    // An empty directory as the whole PATH makes the lookup of dos fail with ENOENT.
    setenv("PATH", empty.c_str(), 1);
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GT(fd, 2);
    EXPECT_EQ(replaceByDos(dosArguments(true, ".tmp1")), ENOENT);
    EXPECT_GE(fcntl(fd, F_GETFD), 0) << "descriptors stay open";
    // Descriptors are marked close-on-exec, not closed, so they survive a failed exec.
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << "and would be closed by an exec";
  });
  rmdir(empty.c_str());
}

}  // namespace
