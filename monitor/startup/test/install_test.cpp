// Installation checks: the marker files, the installed DOS and Windows, and the
// hand-over to the configuration program.
#include <unistd.h>

#include <cstring>
#include <vector>

#include "config/drive_paths.h"
#include "config/options.h"
#include "core/mon_state.h"
#include "mon_fixture.h"
#include "printmsg.h"
#include "startup/install_check.h"
#include "vexalconfig.h"

namespace {
// The hand-over as a recognisable exit.
void fake_exec(const char *what) {
  // Goes to stderr because EXPECT_EXIT matches its pattern against the child's stderr.
  fprintf(stderr, "exec orlamo -a %s\n", what);
  // Code 3 keeps the hand-over apart from a fatal message, which ends with 10.
  _exit(3);
}

// Every test starts from a set-up that passes: DOS is present, no marker exists and the override
// is unset. Each test then breaks just the condition it is about.
class InstallTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    // The built catalogue, so that the messages can be told apart.
    strcpy(nls_lang, "En");
    nls_path = MONITOR_TEST_CATALOGUES "/%N/%L.%C";
    open_message_file();
    exec_orlamo = fake_exec;
    standard_drives();
    set_drive_locations(config);
    for (const InstallMarker &m : install_markers) unlink((var + m.name).c_str());
    // An empty file will do, because check_install only calls stat on it.
    write_file(var + "/dosroot/dos/command.com", "");
    unsetenv("VEXAL_FORCEOKTORUN");
  }
  void mark(int i) { write_file(var + install_markers[i].name, ""); }
};

TEST_F(InstallTest, MarkerTable) {
  const char *names[] = {"/doing_dosinst", "/auto_dosinst", "/doing_ilvarek", "/auto_ilvarek"};
  for (int i = 0; i < 4; ++i) EXPECT_STREQ(install_markers[i].name, names[i]);
}

TEST_F(InstallTest, InstallationInProgress) {
  struct Case {
    std::vector<int> markers;
    const char *text;  // from the message of the check that ends the run
  } cases[] = {
      {{0, 2}, "DOS is being installed. Try again"},
      {{0, 1}, "DOS is being installed automatically"},
      {{2}, "DOS images are being built. Try again"},
      {{2, 3}, "DOS images are being built automatically"},
  };
  for (const Case &c : cases) {
    // EXPECT_EXIT runs its statement in a child, but the marker files lie on disk and would carry
    // over from the case before.
    for (const InstallMarker &m : install_markers) unlink((var + m.name).c_str());
    for (int i : c.markers) mark(i);
    EXPECT_EXIT(check_install(), ::testing::ExitedWithCode(10), c.text);
  }
  // Markers 2 and 3 of the last case are still there, so coming back from this call shows that the
  // checks were skipped.
  setenv("VEXAL_FORCEOKTORUN", "0", 1);
  check_install();  // any value skips the checks
  unsetenv("VEXAL_FORCEOKTORUN");
  // With the setting gone again, the option alone has to skip the marker checks.
  opt('l').flag = '-';
  check_install();
}

TEST_F(InstallTest, MissingDos) {
  unlink((var + "/dosroot/dos/command.com").c_str());
  // Without the X display start_setup_dos returns at once, so the message appears and no hand-over
  // takes place.
  EXPECT_EXIT(check_install(), ::testing::ExitedWithCode(10), "DOS is not installed");
  sess.use_x_display = 1;
  mon.real_uid = 0;
  // Root needs neither the setting nor a look at the sources.
  EXPECT_EXIT(check_install(), ::testing::ExitedWithCode(3), "exec orlamo -a dos");
  // A user hands over only with VEXAL_FIRST_USER_DOSINST on and no sources.
  mon.real_uid = 1000;
  EXPECT_EXIT(check_install(), ::testing::ExitedWithCode(10), "DOS is not installed");
  setenv("VEXAL_FIRST_USER_DOSINST", "on", 1);
  EXPECT_EXIT(check_install(), ::testing::ExitedWithCode(3), "exec orlamo -a dos");
  // The first name counts as a source set and stops the hand-over. The second begins with a letter
  // and is passed over.
  write_file(var + "/dosi/12ms70cd.set", "");
  write_file(var + "/dosi/x12ms70cd.set", "");
  EXPECT_EXIT(check_install(), ::testing::ExitedWithCode(10), "DOS is not installed");
  unsetenv("VEXAL_FIRST_USER_DOSINST");
}

TEST_F(InstallTest, Windows) {
  sess.use_win = 2;
  config->session = CFG_SESSION_WIN3X;
  mon.real_uid = 0;
  // The file is in place, so the first exit can only come from the refusal of root, which precedes
  // the look for Windows.
  write_file(home + "/pers/windows/inf/layout.inf", "");
  EXPECT_EXIT(check_install(), ::testing::ExitedWithCode(10), "superuser");
  mon.real_uid = 1000;
  // Returning at all is the check here: an ordinary user with a regular layout.inf passes.
  check_install();
  unlink((home + "/pers/windows/inf/layout.inf").c_str());
  // A directory of the same name makes stat succeed, so only the test for a regular file can
  // report Windows as missing.
  make_dirs(home + "/pers/windows/inf/layout.inf");
  EXPECT_EXIT(check_install(), ::testing::ExitedWithCode(10), "Windows is not installed");
  sess.use_x_display = 1;
  // The Windows hand-over has no condition on the user: uid 1000 gets it without any setting,
  // unlike the one for DOS.
  EXPECT_EXIT(check_install(), ::testing::ExitedWithCode(3), "exec orlamo -a win");
}
}  // namespace
