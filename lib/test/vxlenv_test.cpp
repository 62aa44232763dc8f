// Settings lookup, name=value files, directories and the home directory.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "fresh_process.h"
#include "test_files.h"
#include "vxlenv.h"

namespace {

// Replaces the whole file. The temporary stream is closed at the end of the statement, so the
// content is there for the lookup that follows; binary mode keeps CR and LF as given.
void write_file(const std::string &path, const std::string &content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Fills up to an exact file size: "A=1\n" padded to 8192 is 4 bytes of entry and 8188 '#'
// characters on a last line without LF.
std::string padded(std::string head, size_t size) {
  head.resize(size, '#');
  return head;
}

// Cache cells live for the process, as the library's own cells do.
vexalEnvCache cells[64];
// Cells are handed out once and not reused, so a process may ask for at most 64. One pass over the
// two file tests takes 19: 17 table rows and 2 in the test after it.
size_t next_cell;
vexalEnvCache *new_cell() { return &cells[next_cell++]; }

struct fileCase {
  const char *what;
  std::string content;
  const char *name;
  const char *expected;  // nullptr: not found
  const char *warning;   // expected start of standard error, or ""
};

// Files of 5 to 8192 bytes are read. This is why some rows have a second entry: "A=\n" alone would
// be refused for its 3 bytes before the empty value was looked at.
TEST(VexalEnvFile, ParsesNameValueFiles) {
  const fileCase cases[] = {
      {"4 bytes is too small", "A=1\n", "A", nullptr, "WARNING: %s is invalid (too small, 4)."},
      {"5 bytes is read", "AB=1\n", "AB", "1", ""},
      {"8192 bytes is read", padded("A=1\n", 8192), "A", "1", ""},
      {"8193 bytes is too large", padded("A=1\n", 8193), "A", nullptr,
       "WARNING: %s is invalid (too large, 8193)."},
      {"double quotes end at the quote", "A=\"x y\" # note\n", "A", "x y", ""},
      {"unclosed single quote runs to the line end", "A='x y\nB=2\n", "A", "x y", ""},
      {"quote not after '=' stays", "A=x\"y\"\n", "A", "x\"y\"", ""},
      {"blank before '=' is part of the name", "A =1\nB=2\n", "A", nullptr, ""},
      {"name with the blank is found", "A =1\nB=2\n", "A ", "1", ""},
      {"first entry wins", "A=1\nA=2\n", "A", "1", ""},
      {"leading empty lines", "\n\r\n\nA=1\nB=2\n", "B", "2", ""},
      {"CR dropped", "A=1\r\nB=2\r\n", "A", "1", ""},
      {"last line without LF", "B=2\nA=tail", "A", "tail", ""},
      {"case matters", "abc=1\n", "ABC", nullptr, ""},
      {"prefix of a name is not a match", "ABC=1\n", "AB", nullptr, ""},
      {"empty value", "A=\nB=2\n", "A", "", ""},
      {"'#' line is an entry of its own", "#A=1\nA=2\n", "A", "2", ""},
  };
  std::string dir = temp_dir("vxlenv_test");
  for (const fileCase &c : cases) {
    SCOPED_TRACE(c.what);
    std::string path = dir + "/defaults";
    // Each row rewrites the same path, which works only because each lookup gets a new cell; a
    // used one would answer from an earlier row.
    write_file(path, c.content);
    testing::internal::CaptureStderr();
    const char *v = getVexalEnvFile(c.name, path.c_str(), new_cell());
    std::string err = testing::internal::GetCapturedStderr();
    if (c.expected)
      EXPECT_STREQ(v, c.expected);
    else
      EXPECT_EQ(v, nullptr);
    std::string warning = c.warning;
    size_t at = warning.find("%s");
    // Rows without a warning have no placeholder, and replace would throw if it were given npos.
    if (at != std::string::npos) warning.replace(at, 2, path);
    if (warning.empty())
      EXPECT_EQ(err, "");
    else
      EXPECT_EQ(err, warning + "\nNot using it.\n");
  }
}

// A cell remembers failure as well as success. "A=11\n" has exactly the 5 bytes needed, so the
// second null comes from the cell and not from the size check; the fresh cell finds the value.
TEST(VexalEnvFile, UnusableFileIsNotTriedAgain) {
  std::string dir = temp_dir("vxlenv_test"), path = dir + "/defaults";
  vexalEnvCache *cell = new_cell();
  EXPECT_EQ(getVexalEnvFile("A", path.c_str(), cell), nullptr);  // missing
  write_file(path, "A=11\n");
  EXPECT_EQ(getVexalEnvFile("A", path.c_str(), cell), nullptr);
  vexalEnvCache *fresh = new_cell();
  EXPECT_STREQ(getVexalEnvFile("A", path.c_str(), fresh), "11");
  write_file(path, "A=22\n");  // a read file is not read again
  EXPECT_STREQ(getVexalEnvFile("A", path.c_str(), fresh), "11");
}

// The defaults file itself: the test runs isolated, so it may be written.
TEST(VexalEnv, EnvironmentFirstThenDefaultsFile) {
  // The file and variables are set up before the first lookup, because a file once read is kept.
  // The variables are not restored afterwards, so this has to stay in its own process.
  inFreshProcess([] {
    mkdir("/etc/default", 0755);
    write_file(VEXAL_DEFAULTS_FILE, "T_FILE_ONLY=file\nT_BOTH=file\n");
    setenv("T_BOTH", "env", 1);
    // A variable that is set but empty counts as found and gives "", unlike an unknown name, which
    // gives null.
    setenv("T_EMPTY", "", 1);
    // Names may have up to 80 characters. This one has 81 and is refused although the variable
    // exists; the one with 80 is found.
    std::string long_name(81, 'N');
    setenv(long_name.c_str(), "x", 1);
    EXPECT_STREQ(getVexalEnv("T_FILE_ONLY"), "file");
    EXPECT_STREQ(getVexalEnv("T_BOTH"), "env");
    EXPECT_STREQ(getVexalEnv("T_EMPTY"), "");
    EXPECT_EQ(getVexalEnv("T_NONE"), nullptr);
    EXPECT_EQ(getVexalEnv(""), nullptr);
    EXPECT_EQ(getVexalEnv(long_name.c_str()), nullptr);
    std::string longest(80, 'M');
    setenv(longest.c_str(), "y", 1);
    EXPECT_STREQ(getVexalEnv(longest.c_str()), "y");
    unlink(VEXAL_DEFAULTS_FILE);
  });
}

struct dirCase {
  const char *what;
  const char *value;  // nullptr: unset
  const char *expected;
};

TEST(VexalEnv, DirectorySettings) {
  std::string dir = temp_dir("vxlenv_test");
  std::string closed = dir + "/closed";
  mkdir(closed.c_str(), 0);
  const dirCase cases[] = {
      {"unset gives the default", nullptr, VEXAL_DEFAULT_VARVEXAL},
      {"accessible directory", dir.c_str(), dir.c_str()},
      {"missing directory", "/nonexistent/vexal", nullptr},
  };
  for (const dirCase &c : cases) {
    SCOPED_TRACE(c.what);
    // One process per row, since the first answer is kept, as the STATICVEXAL part below shows for
    // its own setting.
    inFreshProcess([&] {
      if (c.value)
        setenv("VARVEXAL", c.value, 1);
      else
        unsetenv("VARVEXAL");
      if (c.expected)
        EXPECT_STREQ(getVARVEXAL(), c.expected);
      else
        EXPECT_EQ(getVARVEXAL(), nullptr);
    });
  }
  inFreshProcess([&] {
    setenv("STATICVEXAL", dir.c_str(), 1);
    EXPECT_STREQ(getSTATICVEXAL(), dir.c_str());
    setenv("STATICVEXAL", "/elsewhere", 1);  // the first answer is kept
    EXPECT_STREQ(getSTATICVEXAL(), dir.c_str());
  });
}

// The names are looked up in the file Version under VARVEXAL, with the quotes removed from the
// value. VARVEXAL must therefore be set before the first call.
TEST(VexalEnv, VersionFile) {
  std::string dir = temp_dir("vxlenv_test");
  write_file(dir + "/Version", "RELEASE=\"3.1\"\n");
  inFreshProcess([&] {
    setenv("VARVEXAL", dir.c_str(), 1);
    EXPECT_STREQ(getVexalVersion("RELEASE"), "3.1");
    EXPECT_EQ(getVexalVersion("OTHER"), nullptr);
  });
}

struct homeCase {
  const char *what;
  std::string home;  // "<unset>" leaves HOME unset
  // Empty leaves VEXAL_ROOT_HOME unset. The setting matters in the rows where HOME is "/".
  std::string root_home;
  std::string expected;
};

// An unset, relative or missing HOME ends at "/". When HOME is "/" itself, VEXAL_ROOT_HOME may
// supply another directory, and it too loses a trailing slash and falls back to "/" if it is
// relative.
TEST(VexalEnv, HomeDirectory) {
  std::string dir = temp_dir("vxlenv_test");
  const homeCase cases[] = {
      {"plain", dir, "", dir},
      {"one trailing slash dropped", dir + "/", "", dir},
      {"relative", "relative/dir", "", "/"},
      {"unset", "<unset>", "", "/"},
      {"missing directory", "/nonexistent/home", "", "/"},
      {"root home from the setting", "/", dir + "/", dir},
      {"unusable root home", "/", "relative", "/"},
  };
  for (const homeCase &c : cases) {
    SCOPED_TRACE(c.what);
    inFreshProcess([&] {
      if (c.home == "<unset>")
        unsetenv("HOME");
      else
        setenv("HOME", c.home.c_str(), 1);
      if (c.root_home.empty())
        unsetenv("VEXAL_ROOT_HOME");
      else
        setenv("VEXAL_ROOT_HOME", c.root_home.c_str(), 1);
      EXPECT_EQ(get_env_HOME(), c.expected);
      // The length belongs to the resulting directory and not to the raw variable: a dropped slash
      // isn't counted, and the fallback "/" gives 1.
      EXPECT_EQ(get_env_HOME_len(), static_cast<int>(c.expected.size()));
    });
  }
}

}  // namespace
