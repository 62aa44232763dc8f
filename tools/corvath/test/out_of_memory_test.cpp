// Running out of memory for a path: each path allocation of the personal drive
// and of the first configurations fails in turn, in a child process. The child
// ends with status 1 and "Could not allocate memory." in its log, having made
// what came before that path and nothing after it; the DOS root's path ends it
// with 21 and its own line.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "cfg_test_support.h"
#include "first_configs.h"
#include "path_text.h"
#include "personal_drive.h"
#include "vexalconfig.h"
#include "vxllog.h"

using cfgtest::exists;

namespace {

int allocations_left = -1;  // -1: no limit

void *counted_alloc(size_t size) {
  if (allocations_left == 0) return nullptr;
  if (allocations_left > 0) --allocations_left;
  return malloc(size);
}

// In the child: the log on standard error (without the detail lines), the
// first `allocations` paths allocated and the next one refused.
void fail_after(int allocations) {
  setenv("CORVATH_LOG", "fffe:-", 1);
  log_setup("CORVATH_LOG", "corvath.log", 0xffff, &logFile, &dbgEnable, nullptr, "corvath");
  allocations_left = allocations;
  corvath_alloc = counted_alloc;
}

constexpr char NO_MEMORY[] = "Could not allocate memory\\.";

// A DOS root whose "dos" directory holds a command interpreter.
std::string dos_root() {
  std::string root = cfgtest::scratchDir("dosroot");
  cfgtest::scratchDir("dosroot/dos");
  cfgtest::writeFile(root + "/dos/command.com", "MZ interpreter");
  return root;
}

bool has_temporary_copy(const std::string &dir) {
  DIR *d = opendir(dir.c_str());
  if (!d) return false;
  bool found = false;
  while (struct dirent *e = readdir(d))
    if (std::string(e->d_name).rfind(".command.", 0) == 0) found = true;
  closedir(d);
  return found;
}

// What a personal drive holds after a run.
struct driveContents {
  bool config_sys, command, tmp;
};

driveContents contents_of(const std::string &dir) {
  return {exists(dir + "/config.sys"), exists(dir + "/command.com"), exists(dir + "/tmp")};
}

struct driveCase {
  const char *refused;  // the path whose allocation fails
  int allocations;
  driveContents after;
};

const driveCase DRIVE_CASES[] = {
    {"config.sys", 0, {false, false, false}},
    {"the interpreter's source", 1, {true, false, false}},
    {"the interpreter's temporary copy", 2, {true, false, false}},
    {"the interpreter's place", 3, {true, false, false}},
    {"tmp", 4, {true, true, false}},
};

TEST(CorvathOutOfMemory, EveryPathOfThePersonalDrive) {
  std::string root = dos_root();
  int n = 0;
  for (const driveCase &c : DRIVE_CASES) {
    SCOPED_TRACE(c.refused);
    std::string dir = cfgtest::scratchDir("drive" + std::to_string(n++));
    EXPECT_EXIT((fail_after(c.allocations), make_personal_drive(dir.c_str(), root.c_str()), exit(0)),
                ::testing::ExitedWithCode(CORVATH_NO_MEMORY), NO_MEMORY);
    driveContents got = contents_of(dir);
    EXPECT_EQ(got.config_sys, c.after.config_sys);
    EXPECT_EQ(got.command, c.after.command);
    EXPECT_EQ(got.tmp, c.after.tmp);
    EXPECT_FALSE(has_temporary_copy(dir));
  }
  // With every path allocated the drive is whole and nothing is logged past
  // the log's heading.
  std::string dir = cfgtest::scratchDir("drive_whole");
  EXPECT_EXIT((fail_after(-1), make_personal_drive(dir.c_str(), root.c_str()), exit(0)),
              ::testing::ExitedWithCode(0), "^Log of 'corvath' [(]mask=fffe[)][[:space:]]*$");
  driveContents got = contents_of(dir);
  EXPECT_TRUE(got.config_sys && got.command && got.tmp);
  EXPECT_EQ(cfgtest::readFile(dir + "/command.com"), "MZ interpreter");
}

struct firstCase {
  const char *refused;
  int allocations;
  bool drive, dos, win;  // the personal drive directory, the two configurations
};

// The location text and the drive's directory, the drive's five paths, the
// location in "dos", then in "win", and the hidden-Windows mark below the drive.
const firstCase FIRST_CASES[] = {
    {"the location text", 0, false, false, false},
    {"the drive's directory", 1, false, false, false},
    {"a path of the drive", 2, true, false, false},
    {"the location in dos", 7, true, false, false},
    {"the location in win", 8, true, true, false},
    {"the hidden-Windows mark", 9, true, true, false},
};

TEST(CorvathOutOfMemory, EveryPathOfTheFirstConfigurations) {
  std::string root = dos_root();
  int n = 0;
  for (const firstCase &c : FIRST_CASES) {
    SCOPED_TRACE(c.refused);
    std::string name = "home" + std::to_string(n++);
    std::string home = cfgtest::scratchDir(name);
    mkdir((home + "/.vexal").c_str(), 0755);
    EXPECT_EXIT((cfgtest::useScratchHome(name), cfgAutoUpgrade = 0, fail_after(c.allocations),
                 make_first_configurations(root.c_str()), exit(0)),
                ::testing::ExitedWithCode(CORVATH_NO_MEMORY), NO_MEMORY);
    EXPECT_EQ(exists(home + "/win"), c.drive);
    EXPECT_EQ(exists(home + "/.vexal/dos.cfd"), c.dos);
    EXPECT_EQ(exists(home + "/.vexal/win.cfw"), c.win);
  }
  // With every path allocated both configurations are written.
  std::string home = cfgtest::scratchDir("home_whole");
  mkdir((home + "/.vexal").c_str(), 0755);
  EXPECT_EXIT((cfgtest::useScratchHome("home_whole"), cfgAutoUpgrade = 0, fail_after(-1),
               exit(make_first_configurations(root.c_str()))),
              ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(exists(home + "/win/command.com"));
  EXPECT_TRUE(exists(home + "/.vexal/dos.cfd"));
  EXPECT_TRUE(exists(home + "/.vexal/win.cfw"));
}

TEST(CorvathOutOfMemory, TheDosRoot) {
  EXPECT_EXIT((fail_after(0), dos_root_or_exit("/var/vexal"), exit(0)),
              ::testing::ExitedWithCode(CFG_MEMORY), "Could not allocate memory for drive configuration\\.");
  EXPECT_STREQ(dos_root_or_exit("/var/vexal").get(), "/var/vexal/dosroot");
}

}  // namespace
