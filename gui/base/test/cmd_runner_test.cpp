// The command runner with a small fixture program: exit statuses, the busy
// token, children reaped by their own process id, outputs nobody reads, the
// descriptors a started program sees, and help browsers reaped.
#include "base/cmd_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fresh_process.h"
#include "base/help_topics.h"
#include "base/spawn.h"
#include "test_files.h"

namespace {

const char kChild[] = RUNNER_CHILD;

// Delivers main-loop events for at most `ms` milliseconds or until done() holds.
template <class Done>
bool runMainLoop(int ms, Done done) {
  // A round counts as 10 ms even when poll returns early for an event, so 50 gives at most five
  // rounds. done is asked before a round, so a condition that already holds costs no wait.
  for (int waited = 0; waited < ms && !done(); waited += 10) {
    struct pollfd p = {childEventFd(), POLLIN, 0};
    poll(&p, 1, 10);
    reapChildren();
  }
  return done();
}

// args follow the program name; result is what the call returns, status what it leaves in
// lastExitStatus.
struct StatusCase {
  std::vector<std::string> args;
  int result;
  int status;
};

// Runs each case through execCmdV and through execCmdP with its third argument 1, expecting the
// same result from both. 200 checks that an exit status above 128 is kept as it is; the killed
// child gives 128 + 9 = 137.
TEST(CmdRunner, SucceedsOnlyOnExitStatusZero) {
  const StatusCase cases[] = {
      {{"exit", "0"}, 0, 0},
      {{"exit", "3"}, -1, 3},
      {{"exit", "200"}, -1, 200},
      {{"kill"}, -1, 128 + SIGKILL},
  };
  inFreshProcess([&cases] {
    for (const StatusCase &c : cases) {
      std::vector<std::string> args{"runner_child"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      std::vector<char *> argv = spawnVector(args);
      EXPECT_EQ(execCmdV(kChild, argv.data()), c.result) << args[1];
      EXPECT_EQ(lastExitStatus, c.status) << args[1];
      EXPECT_EQ(execCmdP(kChild, argv.data(), 1, nullptr, nullptr), c.result) << args[1];
      EXPECT_EQ(lastExitStatus, c.status) << args[1];
    }
    EXPECT_EQ(execCmd(kChild, "runner_child", "exit", "0", nullptr), 0);
    EXPECT_EQ(execCmd(kChild, "runner_child", "exit", "9", nullptr), -1);
    EXPECT_EQ(lastExitStatus, 9);
  });
}

TEST(CmdRunner, ProgramThatCannotStartFails) {
  inFreshProcess([] {
    EXPECT_EQ(execCmd("/nonexistent/program", "program", nullptr), -1);
    EXPECT_EQ(lastExitStatus, SPAWN_EXEC_FAILED);
    EXPECT_EQ(execCmd("no-such-program-on-path", "x", nullptr), -1);
    EXPECT_EQ(lastExitStatus, SPAWN_EXEC_FAILED);
    char *argv[] = {const_cast<char *>("x"), nullptr};
    bool ended = false;
    // The start itself is expected to succeed, because the exec fails in the child after the fork;
    // 127 shows up only once the child is reaped.
    ASSERT_GT(execCmdP("/nonexistent/program", argv, 0, [](void *d) { *static_cast<bool *>(d) = true; },
                       &ended), 0);
    EXPECT_TRUE(runMainLoop(5000, [&] { return ended; }));
    EXPECT_EQ(lastExitStatus, SPAWN_EXEC_FAILED);
  });
}

TEST(CmdRunner, OneBackgroundCommandAtATime) {
  inFreshProcess([] {
    initCmdRunner();
    // Kept in a named vector because the pointers in slow go into its strings; spawnVector refuses
    // a temporary.
    const std::vector<std::string> slowArgs{"runner_child", "sleep", "300", "0"};
    std::vector<char *> slow = spawnVector(slowArgs);
    int ended = 0;
    auto done = [](void *d) { ++*static_cast<int *>(d); };
    pid_t first = execCmdP(kChild, slow.data(), 0, done, &ended);
    ASSERT_GT(first, 0);
    EXPECT_EQ(execCmdP(kChild, slow.data(), 0, done, &ended), -1) << "second while the first runs";
    // A waited-for child ending meanwhile does not end the background command.
    EXPECT_EQ(execCmd(kChild, "runner_child", "exit", "0", nullptr), 0);
    // The condition never holds, so this runs its full five rounds and gives a wrong early
    // callback time to show.
    runMainLoop(50, [] { return false; });
    EXPECT_EQ(ended, 0);
    EXPECT_EQ(execCmdP(kChild, slow.data(), 0, done, &ended), -1) << "still busy";
    ASSERT_TRUE(runMainLoop(5000, [&] { return ended == 1; }));
    // waitpid would give 0 for a child still running and its id for one ended but not reaped; -1
    // means it is no longer a child.
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), -1) << "the first was reaped";
    pid_t second = execCmdP(kChild, slow.data(), 0, done, &ended);
    EXPECT_GT(second, 0) << "accepted after the first's callback";
    EXPECT_TRUE(runMainLoop(5000, [&] { return ended == 2; }));
  });
}

// A writer to a pipe blocks once the pipe is full and nobody reads. The waiting call would then
// hang, and the background one would not end within the 10 seconds.
TEST(CmdRunner, OutputsNobodyReadsNeverBlockTheChild) {
  inFreshProcess([] {
    const std::vector<std::string> floodArgs{"runner_child", "flood", "1048576"};
    std::vector<char *> flood = spawnVector(floodArgs);
    EXPECT_EQ(execCmdP(kChild, flood.data(), 1, nullptr, nullptr), 0);
    bool ended = false;
    ASSERT_GT(execCmdP(kChild, flood.data(), 0, [](void *d) { *static_cast<bool *>(d) = true; }, &ended), 0);
    EXPECT_TRUE(runMainLoop(10000, [&] { return ended; }));
    EXPECT_EQ(lastExitStatus, 0);
  });
}

TEST(CmdRunner, StartedProgramsSeeOnlyTheStandardDescriptors) {
  inFreshProcess([] {
    std::string dir = temp_dir("runner-fds");
    int stray = open("/dev/null", O_RDONLY);  // not close-on-exec
    // A number below 3 would be a standard descriptor, and the test would prove nothing.
    ASSERT_GE(stray, 3);
    initCmdRunner();
    std::string blocking = dir + "/blocking", background = dir + "/background";
    EXPECT_EQ(execCmd(kChild, "runner_child", "fds", blocking.c_str(), nullptr), 0);
    const std::vector<std::string> args{"runner_child", "fds", background};
    std::vector<char *> argv = spawnVector(args);
    bool ended = false;
    ASSERT_GT(execCmdP(kChild, argv.data(), 0, [](void *d) { *static_cast<bool *>(d) = true; }, &ended), 0);
    ASSERT_TRUE(runMainLoop(5000, [&] { return ended; }));
    // Expects 0 to 2 open and nothing else: neither stray nor a descriptor of the runner's own.
    EXPECT_EQ(read_file(blocking), "0\n1\n2\n");
    EXPECT_EQ(read_file(background), "0\n1\n2\n");
    close(stray);
  });
}

TEST(CmdRunner, HelpBrowserChildrenAreReaped) {
  inFreshProcess([] {
    std::string dir = temp_dir("runner-help");
    std::string record = dir + "/record";
    setenv("HELPBROWSER_RECORD", record.c_str(), 1);
    setenv(HELP_BROWSER_SETTING, HELP_BROWSER " --page %s", 1);
    ASSERT_EQ(runHelpBrowser("/opt/daxholm/help/orlamo/vexal_setup.html"), 0);
    EXPECT_TRUE(runMainLoop(5000, [&] {
      // No child of this process is left, ended or running (looked at, not reaped).
      siginfo_t info = {};
      // WNOWAIT leaves an ended child for the main loop to reap, so the check cannot do the work
      // it tests. A running child makes waitid return 0; ECHILD comes only when no child is left.
      return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == -1 && errno == ECHILD;
    }));
    // Appended as single characters, the NULs become part of the string; inside a literal they
    // would end it. The record is expected to hold a NUL after each argument and a newline at the
    // end.
    std::string want = std::string(HELP_BROWSER) + '\0' + "--page" + '\0' +
                       "/opt/daxholm/help/orlamo/vexal_setup.html" + '\0' + "\n";
    EXPECT_EQ(read_file(record), want);
  });
}

}  // namespace
