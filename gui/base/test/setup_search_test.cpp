// The Windows CD loading's vectors, the search files and the search output,
// and the Windows directory of a configuration.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/setup_search.h"
#include "base/windows_dir.h"
#include "test_files.h"
#include "vexalconfig.h"

namespace {

// Checks the pieces of the search for Windows setup directories: the terminal command lines, the
// temporary mount directory and output file, and the parsing of that output. Creation and removal
// work as a pair on one SearchFiles value, and a creation that fails halfway has to clean up after
// itself. The last test derives the Windows directory from a configuration's personal drive.
TEST(SetupSearch, TerminalVectors) {
  std::vector<std::string> loader = loaderTemplate();
  ASSERT_EQ(loader.size(), 15u);
  EXPECT_EQ(loader.front(), "Loading Windows CD");
  EXPECT_EQ(loader[6], "72x20");
  EXPECT_EQ(loader[13], "/usr/bin/brevanel");
  EXPECT_EQ(loader.back(), "gui");
  std::vector<std::string> installer = installerVector();
  ASSERT_EQ(installer.size(), 15u);
  EXPECT_EQ(installer[2], "Installing Windows");
  EXPECT_EQ(installer[6], "72x24");
  EXPECT_EQ(installer[13], "/usr/bin/quorvant");
}

TEST(SetupSearch, FilesAreFreshAndPrivate) {
  std::string var = temp_dir("search-var"), config = temp_dir("search-config");
  SearchFiles files;
  ASSERT_TRUE(makeSearchFiles(var.c_str(), config.c_str(), &files));
  // The 11 is the length of "/cd-search.", and the 12 below that of "/findoutput."; the rest of
  // each name varies, so only the prefix is compared.
  EXPECT_EQ(files.mountDirectory.compare(0, var.size() + 11, var + "/cd-search."), 0) << files.mountDirectory;
  EXPECT_EQ(files.outputFile.compare(0, config.size() + 12, config + "/findoutput."), 0) << files.outputFile;
  struct stat st;
  // lstat looks at the entry itself, so a symbolic link in its place would fail the type checks.
  ASSERT_EQ(lstat(files.mountDirectory.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(lstat(files.outputFile.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Created while the first pair still exists, so the names have to differ.
  SearchFiles second;
  ASSERT_TRUE(makeSearchFiles(var.c_str(), config.c_str(), &second));
  EXPECT_NE(second.mountDirectory, files.mountDirectory);
  // The names are copied first because removal clears the fields of the structure.
  std::string mount = files.mountDirectory, output = files.outputFile;
  removeSearchFiles(&files);
  removeSearchFiles(&second);
  EXPECT_NE(access(mount.c_str(), F_OK), 0);
  EXPECT_NE(access(output.c_str(), F_OK), 0);
  EXPECT_TRUE(files.mountDirectory.empty());

  // A variable-data directory that cannot be used: the configuration directory.
  ASSERT_TRUE(makeSearchFiles((var + "/missing").c_str(), config.c_str(), &files));
  EXPECT_EQ(files.mountDirectory.compare(0, config.size() + 11, config + "/cd-search."), 0);
  removeSearchFiles(&files);
  EXPECT_FALSE(makeSearchFiles(var.c_str(), (config + "/missing").c_str(), &files));
  // rmdir succeeds only on an empty directory, which shows that no mount directory remained in var
  // when the output file could not be created.
  ASSERT_EQ(rmdir(var.c_str()), 0) << "nothing is left behind after a failure";
}

TEST(SetupSearch, OutputLinesAreReadWhole) {
  std::string dir = temp_dir("search-output");
  std::string path = dir + "/out";
  std::string line79(79, 'a'), line100(100, 'b');
  // The 79-character line is kept and the 100-character one is dropped whole and counted, not cut
  // into pieces. The empty line is neither returned nor counted, and the last line is read
  // although it has no newline.
  std::ofstream(path) << "/win95\n" << line100 << "\n\n" << line79 << "\n/win98";
  std::vector<std::string> dirs;
  int skipped = 0;
  ASSERT_TRUE(readSearchOutput(path.c_str(), &dirs, &skipped));
  EXPECT_EQ(dirs, (std::vector<std::string>{"/win95", line79, "/win98"}));
  EXPECT_EQ(skipped, 1);
  std::string link = dir + "/link";
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_FALSE(readSearchOutput(link.c_str(), &dirs, &skipped)) << "a link is not followed";
  EXPECT_FALSE(readSearchOutput((dir + "/missing").c_str(), &dirs, &skipped));
}

TEST(WindowsDir, FromThePersonalDrive) {
  VexalConfig *c = VexalConfigNew("win");
  ASSERT_NE(c, nullptr);
  c->session = CFG_SESSION_WIN9X;
  c->personaldrive = 'c';
  // The path is heap memory owned by the configuration, so the old string is freed and its
  // successor made with strdup. Index 2 is the slot of drive c.
  free(c->drives[2].path);
  c->drives[2].kind = CFG_DRIVE_DIRECTORY;
  c->drives[2].path = strdup("/srv/c/");
  free(c->windowsdir);
  // Without a configured name the directory defaults to "windows". The slash ending the drive path
  // is not doubled.
  c->windowsdir = nullptr;
  EXPECT_EQ(windowsDirOf(c), "/srv/c/windows");
  c->windowsdir = strdup("win98");
  EXPECT_EQ(windowsDirOf(c), "/srv/c/win98");
  c->session = CFG_SESSION_DOS;
  EXPECT_EQ(windowsDirOf(c), "") << "a DOS configuration has no Windows directory";
  c->session = CFG_SESSION_WIN9X;
  c->personaldrive = 'q';
  EXPECT_EQ(windowsDirOf(c), "") << "a personal drive without a path";
  VexalConfigFree(c);
  EXPECT_EQ(windowsDirOf(nullptr), "");
}

}  // namespace
