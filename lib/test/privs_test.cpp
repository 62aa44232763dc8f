// Privilege drops and per-user file opening, seen from a helper started with real
// uid 65534 and effective uid 0 (a set-user-id root program run by "nobody").
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "test_files.h"

namespace {

// Only the real ids become 65534. The saved ids end up 0 along with the effective ones, as the
// "start uid=65534,0,0" line of the expected outputs shows. setpriv needs root for this, so the
// tests must run as root.
const char SET_UID_ROOT[] = "setpriv --ruid 65534 --euid 0 --rgid 65534 --egid 0 --clear-groups";

// Output of the helper, by default started with real ids 65534 and effective ids 0.
std::string run_helper(const std::string &steps, const char *launcher = SET_UID_ROOT,
                       int *status = nullptr) {
  // The steps go to the shell unquoted, so "1 regain" reaches the helper as two arguments, and a
  // path in them must hold no blanks or shell characters. Standard error is merged in because the
  // text of a failed drop is compared too.
  std::string cmd = std::string(launcher) + " " + PRIVS_HELPER + " " + steps + " 2>&1";
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    // A helper ended by a signal is reported as -1, so it can't be taken for a normal exit. If
    // popen fails, the status keeps the caller's value and the result is "".
    int st = pclose(p);
    if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  return out;
}

// In the mode cases steps is the helper's command line; in the file cases it is just a label for
// the trace.
struct privCase {
  const char *steps;
  const char *expected;
};

TEST(ReleasePrivs, Modes) {
  // Mode 1 sets real, effective and saved ids to 65534, so nothing is left to regain root from.
  // Mode 2 leaves the saved ids at 0, and regain then restores the effective uid alone, which is
  // why the gid stays 65534,65534,0. A mode 2 after a mode 1 must not bring the saved 0 back.
  const privCase cases[] = {
      {"1 regain",
       "start uid=65534,0,0 gid=65534,0,0\n"
       "1 uid=65534,65534,65534 gid=65534,65534,65534\n"
       "refused uid=65534,65534,65534 gid=65534,65534,65534\n"},
      {"2 regain",
       "start uid=65534,0,0 gid=65534,0,0\n"
       "2 uid=65534,65534,0 gid=65534,65534,0\n"
       "regained uid=65534,0,0 gid=65534,65534,0\n"},
      {"2 1",
       "start uid=65534,0,0 gid=65534,0,0\n"
       "2 uid=65534,65534,0 gid=65534,65534,0\n"
       "1 uid=65534,65534,65534 gid=65534,65534,65534\n"},
      {"1 2 regain",
       "start uid=65534,0,0 gid=65534,0,0\n"
       "1 uid=65534,65534,65534 gid=65534,65534,65534\n"
       "2 uid=65534,65534,65534 gid=65534,65534,65534\n"
       "refused uid=65534,65534,65534 gid=65534,65534,65534\n"},
  };
  for (const privCase &c : cases) {
    SCOPED_TRACE(c.steps);
    EXPECT_EQ(run_helper(c.steps), c.expected);
  }
}

// Giving up for good clears the supplementary groups, also after a temporary
// drop and when root itself runs the program; a temporary drop keeps them.
TEST(ReleasePrivs, ForGoodDropsSupplementaryGroups) {
  const char *set_uid_root = "setpriv --ruid 65534 --euid 0 --rgid 65534 --egid 0 --groups 4,27";
  // Here mode 1 changes no id, 0,0,0 before and after, so the empty group list is what shows that
  // the drop took place.
  const char *root = "setpriv --reuid 0 --regid 0 --groups 4,27";
  const struct {
    const char *launcher, *steps, *expected;
  } cases[] = {
      {set_uid_root, "groups 1 groups",
       "start uid=65534,0,0 gid=65534,0,0\ngroups=4,27\n"
       "1 uid=65534,65534,65534 gid=65534,65534,65534\ngroups=\n"},
      {set_uid_root, "2 groups 1 groups",
       "start uid=65534,0,0 gid=65534,0,0\n"
       "2 uid=65534,65534,0 gid=65534,65534,0\ngroups=4,27\n"
       "1 uid=65534,65534,65534 gid=65534,65534,65534\ngroups=\n"},
      {root, "1 groups", "start uid=0,0,0 gid=0,0,0\n1 uid=0,0,0 gid=0,0,0\ngroups=\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.launcher) + ": " + c.steps);
    EXPECT_EQ(run_helper(c.steps, c.launcher), c.expected);
  }
}

// In a user namespace without id mappings no id can be set: the drop must fail
// loudly and end the process rather than go on with what it had.
TEST(ReleasePrivs, FailedDropEndsTheProgram) {
  for (const char *mode : {"1", "2"}) {
    SCOPED_TRACE(mode);
    int status = 0;
    // Unmapped ids are shown as 65534, the kernel's overflow id, so the start line doesn't mean
    // that "nobody" runs the helper. The message names setresgid because the group ids are given
    // up before the user ids; after the uid is gone the right to change groups would be gone too.
    std::string out = run_helper(mode, "unshare --user", &status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(out,
              "start uid=65534,65534,65534 gid=65534,65534,65534\n"
              "release_privs: cannot give up privileges (setresgid): Invalid argument\n");
  }
}

TEST(UserFile, OpenedAsTheRealUser) {
  std::string dir = temp_dir("privs_test");
  // mkdtemp makes the directory with mode 0700, in which uid 65534 could create nothing.
  chmod(dir.c_str(), 0777);
  std::string made = dir + "/new.log", mine = dir + "/mine.log", root = dir + "/root.log",
              link = dir + "/link.log";
  std::ofstream(mine) << "x";
  chown(mine.c_str(), 65534, 65534);
  std::ofstream(root) << "x";
  // The link leads to a file that uid 65534 may write, so a refusal is due to the link itself and
  // not to permissions.
  symlink(mine.c_str(), link.c_str());
  const privCase cases[] = {
      {"new file", "open ok created=1 owner=65534 mode=600\n"},
      {"own file", "open ok created=0 owner=65534 mode=644\n"},
      {"file of another user", "open refused\n"},
      {"symbolic link", "open refused\n"},
  };
  const std::string paths[] = {made, mine, root, link};
  // Cases and paths are paired by index, so a new case needs an entry at the same place in both
  // arrays and a higher bound here. The last line of each output checks that the effective ids are
  // 0 again after the open, whether it succeeded or not.
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(cases[i].steps);
    std::string out = run_helper("open=" + paths[i]);
    EXPECT_EQ(out, std::string("start uid=65534,0,0 gid=65534,0,0\n") + cases[i].expected +
                       "after-open uid=65534,0,0 gid=65534,0,0\n");
  }
}

TEST(UserFile, MovedAsTheRealUser) {
  std::string dir = temp_dir("privs_test");
  // With the sticky bit, uid 65534 may add names here but not replace a file that root owns. Root
  // itself could, so the refused move shows that the rename runs with the user's rights.
  chmod(dir.c_str(), 01777);
  std::string mine = dir + "/mine.log", theirs = dir + "/root.log.bak",
              backup = dir + "/mine.log.bak";
  std::ofstream(mine) << "mine\n";
  ASSERT_EQ(chown(mine.c_str(), 65534, 65534), 0);
  std::ofstream(theirs) << "root\n";
  EXPECT_EQ(run_helper("move=" + mine + "," + theirs),
            "start uid=65534,0,0 gid=65534,0,0\nmove refused\n"
            "after-move uid=65534,0,0 gid=65534,0,0\n");
  EXPECT_EQ(read_file(theirs), "root\n");
  // The refused move must have left the source in place, since this one moves the same file to a
  // free name.
  EXPECT_EQ(run_helper("move=" + mine + "," + backup),
            "start uid=65534,0,0 gid=65534,0,0\nmove ok\n"
            "after-move uid=65534,0,0 gid=65534,0,0\n");
  EXPECT_EQ(read_file(backup), "mine\n");
}

}  // namespace
