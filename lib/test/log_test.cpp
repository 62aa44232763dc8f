// Log specification parsing, opening and refusing log files, toggling, rotation.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fresh_process.h"
#include "test_files.h"
#include "vxllog.h"

// Checks the log library from its T_LOG setting to the bytes on disk. One test hands spec strings
// straight to log_parse and compares the three values it fills in; the others go through
// log_setup, which is given the addresses of logFile and dbgEnable. Those two globals are the
// shared state: the tests read them after opening, switching off or toggling to see where output
// goes and under which mask. Log calls run inside inFreshProcess, while the final file contents
// and modes are read afterwards by the surrounding test.
const char *progName = "dos";
FILE *logFile;
uint32_t dbgEnable;

namespace {

struct parseCase {
  const char *what;
  std::string spec;  // "<absent>": setting not set
  // In `name`, "~" stands for the home directory and "#" for the process id.
  std::string name;
  uint32_t mask;
  int later;
};

TEST(LogParse, Specifications) {
  std::string home = temp_dir("log_test");
  std::string long_abs = "/" + std::string(70, 'n');
  // Exactly 64 characters, which fills the name, so the pid flag is expected to add nothing rather
  // than a cut-off number.
  std::string fits_no_pid = "/" + std::string(63, 'p');
  // Sized so that home, the inserted slash and the r's come to 64: a 20-character home gets 43
  // r's. That is refused outright with an empty name and mask 0, unlike a long absolute name,
  // which is cut. home must be shorter than 64 characters, or the unsigned subtraction wraps.
  std::string too_long_rel = "@" + std::string(64 - home.size() - 1, 'r');
  const parseCase cases[] = {
      {"absent", "<absent>", "dos.log", 0xffff, 0},
      {"empty", "", "~/dos.log", 0xffff, 0},
      {"mask then file", "3:/tmp/x.log", "/tmp/x.log", 3, 0},
      {"file then mask", "/tmp/x.log:3", "/tmp/x.log", 3, 0},
      {"pid flag", "_/tmp/x.log", "/tmp/x.log#", 0xffff, 0},
      {"standard error", "-:1", "", 1, 0},
      {"later, home-relative", "+1:@/sub/x.log", "~/sub/x.log", 1, 1},
      {"upper-case hex ends it", "A3:/tmp/x.log", "~/dos.log", 0xffff, 0},
      {"two fields only", "1:2:/tmp/x.log", "~/dos.log", 2, 0},
      {"name cut to 64", long_abs, long_abs.substr(0, 64), 0xffff, 0},
      {"no room for the pid", "_" + fits_no_pid, fits_no_pid, 0xffff, 0},
      {"no room for the home", too_long_rel, "", 0, 0},
  };
  inFreshProcess([&] {
    setenv("HOME", home.c_str(), 1);
    for (const parseCase &c : cases) {
      SCOPED_TRACE(c.what);
      // Unset and empty differ: unset gives the default name as passed, empty puts it under the
      // home directory.
      if (c.spec == "<absent>")
        unsetenv("T_LOG");
      else
        setenv("T_LOG", c.spec.c_str(), 1);
      char name[LOG_NAME_MAX + 1];
      // No row expects 7, so an output that log_parse leaves unwritten shows up as a mismatch.
      uint32_t mask = 7;
      int later = 7;
      log_parse("T_LOG", "dos.log", 0xffff, name, sizeof name, &mask, &later);
      std::string expected = c.name;
      if (expected.compare(0, 1, "~") == 0) expected.replace(0, 1, home);
      size_t pid_at = expected.find('#');
      if (pid_at != std::string::npos) expected.replace(pid_at, 1, std::to_string(getpid()));
      EXPECT_EQ(name, expected);
      EXPECT_EQ(mask, c.mask);
      EXPECT_EQ(later, c.later);
    }
  });
}

std::vector<int> callbacks;
void on_change(int on) { callbacks.push_back(on); }

void setup(const std::string &spec) {
  setenv("T_LOG", spec.c_str(), 1);
  log_setup("T_LOG", "dos.log", 0xffff, &logFile, &dbgEnable, on_change, "dos");
}

TEST(LogStream, AbsentSettingLeavesLoggingOff) {
  std::string home = temp_dir("log_test");
  inFreshProcess([&] {
    setenv("HOME", home.c_str(), 1);
    unsetenv("T_LOG");
    // Start from values that log_setup has to clear; otherwise the checks below would pass on the
    // initial zeros.
    logFile = stdout;
    dbgEnable = 5;
    log_setup("T_LOG", "dos.log", 0xffff, &logFile, &dbgEnable, nullptr, "dos");
    EXPECT_EQ(logFile, nullptr);
    EXPECT_EQ(dbgEnable, 0u);
    debug_printf("nothing\n");
    EXPECT_EQ(access((home + "/dos.log").c_str(), F_OK), -1);
  });
}

TEST(LogStream, OpensWritesAndCloses) {
  std::string dir = temp_dir("log_test"), log = dir + "/a.log";
  inFreshProcess([&] {
    setup("1:" + log);
    ASSERT_NE(logFile, nullptr);
    EXPECT_EQ(dbgEnable, 1u);
    debug_printf("line %d\n", 1);
    log_off();
    // Dropped: this text must be missing from the file read below.
    debug_printf("after off\n");
    EXPECT_EQ(logFile, nullptr);
    EXPECT_EQ(dbgEnable, 0u);
    log_on();  // a later open in the same process appends
    debug_printf("line 2\n");
    log_off();
    EXPECT_EQ(callbacks, (std::vector<int>{1, 0, 1, 0}));
  });
  EXPECT_EQ(read_file(log),
            "Log of 'dos' (mask=1)\nline 1\nLog of 'dos' (mask=1)\nline 2\n");
  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(LogStream, ExistingFileOfTheUserIsEmptied) {
  std::string dir = temp_dir("log_test"), log = dir + "/a.log";
  std::ofstream(log) << "old run\n";
  // Fixes the mode whatever the umask, so the check below can tell that it was kept.
  chmod(log.c_str(), 0644);
  inFreshProcess([&] {
    setup("2:" + log);
    debug_printf("new\n");
    log_off();
  });
  EXPECT_EQ(read_file(log), "Log of 'dos' (mask=2)\nnew\n");
  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);  // modes are never changed
}

TEST(LogStream, RefusedFilesGiveStandardErrorWithoutMask) {
  std::string dir = temp_dir("log_test"), target = dir + "/target", link = dir + "/link.log",
              other = dir + "/other.log", subdir = dir + "/sub";
  std::ofstream(target) << "keep\n";
  symlink(target.c_str(), link.c_str());
  std::ofstream(other) << "theirs\n";
  // Giving a file away needs root privileges; without them the test stops here.
  ASSERT_EQ(chown(other.c_str(), 65534, 65534), 0);
  mkdir(subdir.c_str(), 0755);
  for (const std::string &path : {link, other, subdir}) {
    SCOPED_TRACE(path);
    inFreshProcess([&] {
      setup("1:" + path);
      EXPECT_EQ(logFile, stderr);
      EXPECT_EQ(dbgEnable, 0u);
    });
  }
  EXPECT_EQ(read_file(target), "keep\n");
  EXPECT_EQ(read_file(other), "theirs\n");
}

TEST(LogStream, LaterFlagWaitsForToggle) {
  std::string home = temp_dir("log_test");
  mkdir((home + "/sub").c_str(), 0755);
  inFreshProcess([&] {
    setenv("HOME", home.c_str(), 1);
    // No slash after the @ here; one is put between home and name.
    setup("+1:@sub/x.log");
    EXPECT_EQ(logFile, nullptr);
    EXPECT_EQ(dbgEnable, 0u);
    log_toggle_onoff();
    EXPECT_NE(logFile, nullptr);
    EXPECT_EQ(dbgEnable, 1u);
    log_toggle_onoff();
    EXPECT_EQ(logFile, nullptr);
  });
  EXPECT_EQ(read_file(home + "/sub/x.log"), "Log of 'dos' (mask=1)\n");
}

TEST(LogStream, RotatesToBakPastTheLimit) {
  std::string dir = temp_dir("log_test"), log = dir + "/r.log";
  std::ofstream(log + ".bak") << "older backup\n";
  const std::string header = "Log of 'dos' (mask=1)\n";
  inFreshProcess([&] {
    setenv("VEXAL_MAX_LOG_SIZE", "1000", 1);
    setup("1:" + log);
    // The header is 22 bytes, so 978 x's bring the file to exactly 1000.
    debug_printf("%s", std::string(1000 - header.size(), 'x').c_str());
    log_flush();  // exactly at the limit: kept
    EXPECT_EQ(read_file(log + ".bak"), "older backup\n");
    debug_printf("y");
    log_flush();  // 1001 bytes
    debug_printf("fresh\n");
    log_off();
  });
  // The byte that crossed the limit stays in the backup, which replaces the older one; the new log
  // starts with its own header.
  EXPECT_EQ(read_file(log + ".bak"), header + std::string(1000 - header.size(), 'x') + "y");
  EXPECT_EQ(read_file(log), header + "fresh\n");
}

}  // namespace
