// The session launch: the choice of the X display kind and the screen kind,
// and MAKEVMSVR against the fake kernel node.
#include <cstdlib>

#include "catalogue_fix.h"
#include "dosexec.h"
#include "fake_sysnode.h"
#include "mon_fixture.h"
#include "mon_state.h"
#include "options.h"
#include "sysdev.h"

namespace {

class LaunchTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    use_built_catalogue();
    // The environment belongs to the whole process, so values inherited from the shell would
    // otherwise decide the kinds tested here.
    unsetenv("XVEXAL");
    unsetenv("VEXAL_FORCE_VISPANE");
    unsetenv("VEXAL_FORCE_CRT");
  }
};

TEST_F(LaunchTest, XDisplayKind) {
  // The rows show which setting wins: with XVEXAL "c" and use_x 1 the kind is still 0 once the
  // option is '-', and with nothing else set VEXAL_FORCE_VISPANE gives 'v' for "on" but 0 for
  // "yes".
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
    // Runs this class's SetUp again, which resets the options and the session, so the row's values
    // must be set after it.
    fresh();
    opt('x').flag = c.x_flag;
    if (c.xvexal) setenv("XVEXAL", c.xvexal, 1);
    else unsetenv("XVEXAL");
    if (c.force) setenv("VEXAL_FORCE_VISPANE", c.force, 1);
    else unsetenv("VEXAL_FORCE_VISPANE");
    sess.use_x_display = c.use_x;
    EXPECT_EQ(get_vispane_kind(), c.kind) << c.x_flag << (c.xvexal ? c.xvexal : "-") << c.use_x;
  }
  unsetenv("XVEXAL");
  unsetenv("VEXAL_FORCE_VISPANE");
}

TEST_F(LaunchTest, ScreenKind) {
  struct Case {
    char screen;
    int no_display;
    char vispane;
    char result;
  } cases[] = {{'n', 1, 0, 'm'}, {'n', 1, 'v', 'm'}, {'n', 0, 'c', 'c'}, {'c', 0, 'v', 'c'},
               {'v', 1, 0, 'v'}, {'n', 0, 0, 'm'}};
  // set_screen_kind rewrites sess.screen in place, so each row sets it anew: 'n' with kind 'c'
  // becomes 'c', while 'c' with kind 'v' stays 'c'.
  for (const Case &c : cases) {
    sess.screen = c.screen;
    sess.no_display = c.no_display;
    set_screen_kind(c.vispane);
    EXPECT_EQ(sess.screen, c.result) << c.screen << c.no_display << c.vispane;
  }
}

TEST_F(LaunchTest, BecomesTheServerOfItsSlot) {
  fakenode::reset();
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
  // The exit happens in a child process that holds the answer scripted here, so the test itself
  // goes on to the ENOMEM case.
  fakenode::answerRequests({{-1, EPERM}});
  EXPECT_EXIT(becomedos(), ::testing::ExitedWithCode(PM_EXIT_FATAL), "not installed properly");
  fakenode::answerRequests({{-1, ENOMEM}});
  // The expected text is a regular expression, hence the escaped parentheses; ENOMEM is 12 on
  // Linux.
  EXPECT_EXIT(becomedos(), ::testing::ExitedWithCode(PM_EXIT_FATAL), "server of the virtual machine \\(error 12\\)");
}
}  // namespace
