// The session launch: the choice of the X display kind and the screen kind,
// and MAKEVMSVR against the fake kernel node.
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "catalogue_fix.h"
#include "config/options.h"
#include "core/mon_state.h"
#include "fake_sysnode.h"
#include "launch/dosexec.h"
#include "mon_fixture.h"
#include "sysdev.h"

namespace {

// Clears the variables that steer the choice of display, so that the environment of whoever runs
// the tests cannot change a result.
class LaunchTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    use_built_catalogue();
    unsetenv("XVEXAL");
    unsetenv("VEXAL_FORCE_VISPANE");
    unsetenv("VEXAL_FORCE_CRT");
  }
};

TEST_F(LaunchTest, XDisplayKind) {
  // Option "x" switched off wins over both XVEXAL and use_x. Otherwise the letter in XVEXAL picks
  // the kind: c and h give themselves, the unknown q gives 'v'. VEXAL_FORCE_VISPANE works as "on",
  // while "yes" leaves the kind 0.
  struct Case {
    char x_flag;         // option "x": '=' not given, '-' switched off
    const char *xvexal;  // XVEXAL, or null
    int use_x;
    const char *force;   // VEXAL_FORCE_VISPANE
    char kind;
  } cases[] = {
      {'=', nullptr, 0, nullptr, 0},  {'=', nullptr, 1, nullptr, 'v'}, {'=', "q", 0, nullptr, 'v'},
      {'=', "c", 0, nullptr, 'c'},    {'=', "h", 1, nullptr, 'h'},     {'-', "c", 1, nullptr, 0},
      {'=', nullptr, 0, "on", 'v'},   {'=', nullptr, 0, "yes", 0},
  };
  for (const Case &c : cases) {
    fresh();
    opt('x').flag = c.x_flag;
    if (c.xvexal) setenv("XVEXAL", c.xvexal, 1);
    else unsetenv("XVEXAL");
    if (c.force) setenv("VEXAL_FORCE_VISPANE", c.force, 1);
    else unsetenv("VEXAL_FORCE_VISPANE");
    sess.use_x_display = c.use_x;
    EXPECT_EQ(get_vispane_kind(), c.kind) << c.x_flag << (c.xvexal ? c.xvexal : "-") << c.use_x;
  }
  // Environment changes last for the whole process, so they are undone for the tests that follow.
  unsetenv("XVEXAL");
  unsetenv("VEXAL_FORCE_VISPANE");
}

TEST_F(LaunchTest, ScreenKind) {
  // A screen kind already chosen is kept, as 'c' is beside the X kind 'v'. 'n' takes over the X
  // kind 'c', but becomes 'm' without a display, even if the X kind is 'v'.
  struct Case {
    char screen;
    int no_display;
    char vispane;
    char result;
  } cases[] = {{'n', 1, 0, 'm'}, {'n', 1, 'v', 'm'}, {'n', 0, 'c', 'c'}, {'c', 0, 'v', 'c'},
               {'v', 1, 0, 'v'}, {'n', 0, 0, 'm'}};
  for (const Case &c : cases) {
    sess.screen = c.screen;
    sess.no_display = c.no_display;
    set_screen_kind(c.vispane);
    EXPECT_EQ(sess.screen, c.result) << c.screen << c.no_display << c.vispane;
  }
}

TEST_F(LaunchTest, BecomesTheServerOfItsSlot) {
  fakenode::reset();
  // Whichever of these 64 numbers openSysCall tries, the node opens.
  for (int n = SYSCALL_FIRST_NODE; n < SYSCALL_FIRST_NODE + 64; ++n)
    fakenode::answerOpen(SYSCALL_NODE_PREFIX + std::to_string(n), {0});
  ASSERT_GE(openSysCall(), 0);
  launch.slot = 6;
  sess.no_display = 1;
  EXPECT_EQ(becomedos(), 0);
  ASSERT_EQ(fakenode::requests().size(), 1u);
  const sysCallT &b = fakenode::requests()[0].block;
  EXPECT_EQ(b.command, MAKEVMSVR);
  EXPECT_EQ(b.a1, 1u);
  EXPECT_EQ(b.a2, 6u);
  EXPECT_EQ(b.a3, 1u);
  // becomedos ends the process on a refusal, so it runs in a child here. EPERM has a message of
  // its own; ENOMEM is shown by its number, 12 on Linux.
  fakenode::answerRequests({{-1, EPERM}});
  EXPECT_EXIT(becomedos(), ::testing::ExitedWithCode(PM_EXIT_FATAL), "not installed properly");
  fakenode::answerRequests({{-1, ENOMEM}});
  EXPECT_EXIT(becomedos(), ::testing::ExitedWithCode(PM_EXIT_FATAL), "server of the virtual machine \\(error 12\\)");
}

// Without "+b", a foreground start or the X display program, a session on a
// terminal cannot run: fatal, with the message by whether a command was given.
[[noreturn]] void background_on(bool terminal, int no_display, int foreground, char kind, int no_command) {
  if (terminal) {
    int master, slave;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) _exit(3);
    dup2(slave, 0);
  } else {
    // Both 0 and 1 are replaced, since the test itself may have been started from a terminal.
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
  }
  sess.no_display = no_display;
  mon.foreground = foreground;
  sess.no_command = no_command;
  check_background(kind);
  // Getting here means that check_background let the session pass, so status 0 stands for allowed;
  // 3 means that no pty could be opened.
  _exit(0);
}

TEST_F(LaunchTest, BackgroundOnATerminal) {
  // The first two rows differ only in no_command, which picks the message. Each of the next three
  // sets one thing that lets the session run, and the last has no terminal.
  struct Case {
    bool terminal;
    int no_display, foreground;
    char kind;
    int no_command;
    int status;
    const char *shown;
  } cases[] = {
      {true, 0, 0, 0, 1, PM_EXIT_FATAL, "A DOS session cannot run in the background"},
      {true, 0, 0, 0, 0, PM_EXIT_FATAL, "A DOS command cannot run in the background"},
      {true, 1, 0, 0, 0, 0, ""},
      {true, 0, 1, 0, 0, 0, ""},
      {true, 0, 0, 'v', 0, 0, ""},
      {false, 0, 0, 0, 0, 0, ""},
  };
  for (const Case &c : cases)
    EXPECT_EXIT(background_on(c.terminal, c.no_display, c.foreground, c.kind, c.no_command),
                ::testing::ExitedWithCode(c.status), c.shown);
}

// Under X in the foreground the monitor moves to the background: the starting
// process ends with 0 at once and the session goes on in a child, unless the
// setting says otherwise.
[[noreturn]] void auto_background_and_report(const std::string &report) {
  // When the session moves, the starting process ends inside auto_background and only the child,
  // with another pid, writes the report. Status 5 therefore shows that nothing moved.
  pid_t before = getpid();
  auto_background('v');
  FILE *f = fopen(report.c_str(), "w");
  if (f) fprintf(f, "%d %d %d\n", getpid() != before, mon.foreground, mon.srv_pid == getpid());
  if (f) fclose(f);
  _exit(getpid() == before ? 5 : 0);
}

TEST_F(LaunchTest, AutomaticBackground) {
  struct Case {
    const char *setting;
    int status;
    const char *report;
  } cases[] = {{nullptr, 0, "1 0 1\n"}, {"yes", 0, "1 0 1\n"}, {"no", 5, "0 1 0\n"}};
  std::string report = home + "/background.report";
  for (const Case &c : cases) {
    // A report left by the row before would satisfy the wait below.
    unlink(report.c_str());
    if (c.setting) setenv("VEXAL_AUTOBACKGROUND", c.setting, 1);
    else unsetenv("VEXAL_AUTOBACKGROUND");
    mon.foreground = 1;
    sess.no_display = 0;
    EXPECT_EXIT(auto_background_and_report(report), ::testing::ExitedWithCode(c.status), "");
    std::string text;
    // The child may still be writing after the starting process has ended, so the file is polled
    // up to 500 times at 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && text.empty(); ++i) {
      text = read_file(report);
      if (text.empty()) usleep(10000);
    }
    EXPECT_EQ(text, c.report) << (c.setting ? c.setting : "unset");
  }
  unsetenv("VEXAL_AUTOBACKGROUND");
}
}  // namespace
