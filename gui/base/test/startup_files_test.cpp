// The startup files' paths by kind, whether one may be edited, and the
// exclusive creation that follows no link.
#include "base/startup_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/edited_config.h"
#include "test_files.h"
#include "vexalconfig.h"

namespace {

// Builds a directory tree and an edited configuration for each test, then checks which startup
// file a kind selects, who may edit it and how it is created. Selecting comes first:
// editStartupFile leaves its result in the shared startupPath, and createStartupFile works on that
// path. An empty path means that no file could be determined. The configuration points into
// members of the fixture, so tests can alter a drive slot in place.
struct Startup : ::testing::Test {
  std::string dir = temp_dir("startup-files");
  VexalDriveDef slots[CFG_DRIVES] = {};
  VexalConfig config = {};
  std::string personal = dir + "/personal";
  void SetUp() override {
    mkdir((dir + "/var").c_str(), 0755);
    mkdir((dir + "/var/dosroot").c_str(), 0755);
    mkdir(personal.c_str(), 0755);
    setenv("VARVEXAL", (dir + "/var").c_str(), 1);
    config.drives = slots;
    // Slot 7 is the drive letter h counted from a. The path points into the string personal, which
    // must therefore stay unchanged while the slot uses it.
    slots[7] = {CFG_DRIVE_DIRECTORY, 0, 'h', const_cast<char *>(personal.c_str()), 0};
    config.personaldrive = 'h';
    setEditedConfig(&config);
  }
  void TearDown() override {
    // The configuration is a member of the fixture, so the pointer is withdrawn before that memory
    // goes away.
    setEditedConfig(nullptr);
    unsetenv("VARVEXAL");
    system(("rm -rf " + dir).c_str());
  }
  // Returns a copy of the shared path, so the next selection cannot change a result already taken.
  std::string pathOf(int kind, const char *given = nullptr) {
    editStartupFile(kind, given);
    return startupPath;
  }
};

TEST_F(Startup, PathsByKind) {
  EXPECT_EQ(pathOf(STARTUP_SYSTEM_AUTOEXEC), dir + "/var/dosroot/autoexec.bat");
  EXPECT_EQ(pathOf(STARTUP_PERSONAL_AUTOEXEC), personal + "/autoexec.bat");
  EXPECT_EQ(pathOf(STARTUP_SYSTEM_CONFIG), dir + "/var/dosroot/config.sys");
  EXPECT_EQ(pathOf(STARTUP_PERSONAL_CONFIG), personal + "/config.sys");
  EXPECT_EQ(pathOf(STARTUP_GIVEN_PATH, "/tmp/other.bat"), "/tmp/other.bat");
  EXPECT_EQ(pathOf(STARTUP_GIVEN_PATH, nullptr), "");
  // 1023 characters is the longest path accepted. One of 1024 gives an empty path instead of a
  // shortened one, which would name a different file.
  EXPECT_EQ(pathOf(STARTUP_GIVEN_PATH, std::string(1024, 'a').c_str()), "");
  EXPECT_EQ(pathOf(STARTUP_GIVEN_PATH, ("/" + std::string(1022, 'a')).c_str()).size(), 1023u);
  EXPECT_EQ(pathOf(9), "");
  // The variable is read at each selection, so unsetting it takes effect after earlier successes.
  unsetenv("VARVEXAL");
  EXPECT_EQ(pathOf(STARTUP_SYSTEM_CONFIG), "") << "no variable-data directory";
}

TEST_F(Startup, PersonalDriveThatIsNoDirectory) {
  slots[7].kind = CFG_DRIVE_TOKEN;
  EXPECT_EQ(pathOf(STARTUP_PERSONAL_AUTOEXEC), "");
  slots[7].kind = CFG_DRIVE_DIRECTORY;
  std::string file = dir + "/file";
  close(open(file.c_str(), O_CREAT | O_WRONLY, 0644));
  slots[7].path = const_cast<char *>(file.c_str());
  EXPECT_EQ(pathOf(STARTUP_PERSONAL_CONFIG), "");
  // The 1 stands for root, who gains nothing here because there is no path to edit.
  EXPECT_EQ(canEditSystemFile(STARTUP_PERSONAL_CONFIG, 1), 0) << "not even for root";
}

// A missing system file is editable only for root; once it exists, other users get 1 as well.
TEST_F(Startup, EditableWhenPresentOrRoot) {
  EXPECT_EQ(canEditSystemFile(STARTUP_SYSTEM_CONFIG, 0), 0);
  EXPECT_EQ(canEditSystemFile(STARTUP_SYSTEM_CONFIG, 1), 1);
  close(open((dir + "/var/dosroot/config.sys").c_str(), O_CREAT | O_WRONLY, 0644));
  EXPECT_EQ(canEditSystemFile(STARTUP_SYSTEM_CONFIG, 0), 1);
}

TEST_F(Startup, CreationIsExclusiveAndFollowsNoLink) {
  // The mask turns a creation mode of 0666 into 0640. It applies to the whole process, so the old
  // one is restored at the end.
  mode_t old = umask(027);
  editStartupFile(STARTUP_PERSONAL_CONFIG, nullptr);
  ASSERT_EQ(createStartupFile(), 0);
  struct stat st;
  ASSERT_EQ(stat(startupPath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  int fd = open(startupPath.c_str(), O_WRONLY);
  ASSERT_EQ(write(fd, "DEVICE=X\r\n", 10), 10);
  close(fd);
  EXPECT_EQ(createStartupFile(), -1) << "a file that appeared meanwhile";
  EXPECT_EQ(errno, EEXIST);
  // The unchanged content shows that the failed creation did not truncate the existing file.
  EXPECT_EQ(read_file(startupPath), "DEVICE=X\r\n");

  std::string target = dir + "/target";
  close(open(target.c_str(), O_CREAT | O_WRONLY, 0600));
  // The link occupies the name to be created, so exclusive creation fails. The target keeping its
  // mode 0600 shows that nothing was applied through the link.
  ASSERT_EQ(symlink(target.c_str(), (personal + "/autoexec.bat").c_str()), 0);
  editStartupFile(STARTUP_PERSONAL_AUTOEXEC, nullptr);
  EXPECT_EQ(createStartupFile(), -1);
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  umask(old);
}

}  // namespace
