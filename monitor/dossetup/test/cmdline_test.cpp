// The DOS command line, the environment block and the command tail, byte for byte.
#include <cstring>
#include <sstream>
#include <vector>

#include "config/options.h"
#include "core/mon_state.h"
#include "dossetup/dos_cmdline.h"
#include "dossetup/dos_env.h"
#include "mon_fixture.h"
#include "nls.h"
#include "vexalconfig.h"

namespace {
// Checks the byte layout of what DOS is handed at start: the command line from dosx_pcl, the
// counted tail from build_cmdtail and the environment block from the dos_env functions. Words
// splits a text into writable argv strings, taking the pointers only after the vector is full,
// since growth would move the strings. The environment calls share one buffer and run in the order
// clear, add, finish. Refusals are tested with EXPECT_EXIT, whose statement runs in a child
// process, so the parent's state stays as it was.
struct Words {
  std::vector<std::string> store;
  std::vector<char *> argv;
  explicit Words(const std::string &text) {
    std::istringstream in(text);
    for (std::string w; in >> w;) store.push_back(w);
    for (std::string &s : store) argv.push_back(&s[0]);
  }
};

class CmdlineTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    // Same host and DOS tables: the words are copied untranslated.
    strcpy(unix_table_name, "pc437");
    strcpy(dos_table_name, "pc437");
  }
  std::string pcl(int calltype, const std::string &words) {
    Words w(words);
    char out[127];
    dosx_pcl(calltype, "dos", "/", w.argv.empty() ? nullptr : w.argv[0], out, int(w.argv.size()), w.argv.data());
    return out;
  }
};

TEST_F(CmdlineTest, CommandLines) {
  EXPECT_EQ(pcl(3, "dir -w c:/tmp"), "dir /w c:\\tmp");
  // A dash inside a word stays, and a slash typed by the user counts as a path separator, so "/x"
  // becomes "\x".
  EXPECT_EQ(pcl(3, "edit a-b /x"), "edit a-b \\x");
  opt('t').flag = '-';
  EXPECT_EQ(pcl(3, "dir -w c:/tmp"), "dir -w c:/tmp");
  opt('t').flag = '=';
  sess.use_win = 2;
  // A program name alone gets "win" in front when use_win is set, and the w option is switched on
  // as a side effect. A line that already starts with win is not given another.
  EXPECT_EQ(pcl(3, "sol"), "win sol");
  EXPECT_EQ(opt('w').flag, '+');
  sess.use_win = 1;
  EXPECT_EQ(pcl(3, "win /3"), "win \\3");
}

TEST_F(CmdlineTest, WindowsWithoutWords) {
  sess.use_win = 2;
  config->session = CFG_SESSION_WIN3X;
  config->windowsmode = CFG_WINMODE_ENHANCED;
  EXPECT_EQ(pcl(2, ""), "win");
  config->windowsmode = CFG_WINMODE_STANDARD;
  EXPECT_EQ(pcl(2, ""), "win /s");
  config->session = CFG_SESSION_WIN9X;
  EXPECT_EQ(pcl(2, ""), "win /a");
  // The variable replaces the whole command, including the /a that the session kind would have
  // given.
  setenv("VEXAL_WIN_COMMAND", "win /d:f", 1);
  EXPECT_EQ(pcl(2, ""), "win /d:f");
  unsetenv("VEXAL_WIN_COMMAND");
  sess.use_win = 0;
  EXPECT_EQ(pcl(2, ""), "");
}

TEST_F(CmdlineTest, RefusedCommandLines) {
  EXPECT_EXIT(pcl(3, std::string(126, 'x')), ::testing::ExitedWithCode(10), "ERROR");
  // 125 characters is the longest line accepted; one more ends the program with code 10.
  EXPECT_EQ(pcl(3, std::string(125, 'x')).size(), 125u);
  opt('b').flag = '+';
  EXPECT_EXIT(pcl(2, ""), ::testing::ExitedWithCode(10), "ERROR");
}

// The first byte counts the text without itself and the closing carriage return: "/e:512/p " is 9
// characters in a tail of 11 bytes. With an AUTOEXEC the shell stays resident by /p and the
// command is not in the tail; without one the command follows /c, and "/e:512/c  dir /w" gives 16,
// or 0x10.
TEST_F(CmdlineTest, CommandTails) {
  struct Case {
    bool autoexec;
    bool no_command;
    const char *extra;
    const char *cmdline;
    std::string bytes;
  } cases[] = {
      {true, true, "", "", std::string("\x09/e:512/p \r", 11)},
      {true, false, "k", "dir", std::string("\x0a/e:512/p k\r", 12)},
      {false, true, "", "", std::string("\x06/e:512\r", 8)},
      {false, false, "", "dir /w", std::string("\x10/e:512/c  dir /w\r", 18)},
  };
  for (const Case &c : cases) {
    build_cmdtail(512, c.autoexec, c.no_command, c.extra, c.cmdline);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(dos_cmdtail), dos_cmdtail_len), c.bytes);
  }
  EXPECT_EXIT(build_cmdtail(512, false, false, "", std::string(120, 'x')), ::testing::ExitedWithCode(10), "ERROR");
}

TEST_F(CmdlineTest, EnvironmentBlock) {
  setenv("WIN_LANG", "de_DE.ISO8859-1", 1);
  // PATH yields the DOS path added below and not the host's, unset and empty names are skipped,
  // and TMP is left out although it is set.
  setenv("DOSENV", "PATH,TERM,NOT_ON_HOST,,TMP", 1);
  setenv("TERM", "vt100", 1);
  setenv("TMP", "/tmp", 1);
  unsetenv("NOT_ON_HOST");
  dos_env_clear();
  dos_env_add("COMSPEC", "J:\\DOS\\COMMAND.COM");
  dos_env_add_path("c:\\dos;");
  dos_env_finish();
  const char expected[] =
      "COMSPEC=J:\\DOS\\COMMAND.COM\0PATH=c:\\dos;\0LANG=de_DE\0TERM=vt100\0\0\0";
  // One less than sizeof drops the NUL that the compiler adds, so the zeros written out in the
  // literal are the ones compared.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(dos_env), dos_env_len), std::string(expected, sizeof expected - 1));
  unsetenv("WIN_LANG");
  unsetenv("DOSENV");
}

TEST_F(CmdlineTest, EnvironmentLimits) {
  dos_env_clear();
  // 1000 bytes of entries: a PATH entry of 30 more passes 1023.
  dos_env_add("X", std::string(997, 'x'));
  EXPECT_EXIT(dos_env_add_path(std::string(30, 'p')), ::testing::ExitedWithCode(10), "PATH_TOOMUCH");
  EXPECT_EXIT(dos_env_add("Y", std::string(30, 'y')), ::testing::ExitedWithCode(10), "ENV_TOOMUCH");
  // "X=" with 997 characters and its NUL is 1000 bytes, and "PATH=" with 16 and its NUL adds 22.
  // The resulting 1022 still fit, and the closing zeros bring the block to exactly DOS_ENV_SIZE.
  dos_env_add_path(std::string(16, 'p'));
  setenv("WIN_LANG", "", 1);  // no LANG entry
  dos_env_finish();
  EXPECT_EQ(dos_env_len, DOS_ENV_SIZE);
  unsetenv("WIN_LANG");
}

TEST_F(CmdlineTest, TextHelpers) {
  char a[] = "c:/dos/x\n/y";
  slash_to_backslash(a);
  // The change stops at the newline, so the slash after it survives.
  EXPECT_STREQ(a, "c:\\dos\\x\n/y");
  char b[] = "-w dir\t-x a-b";
  dash_to_slash(b);
  EXPECT_STREQ(b, "/w dir\t/x a-b");
  char c[] = "/usr/lib/x";
  EXPECT_STREQ(last_slash(c), "/x");
  char d[] = "plain";
  // Without a slash the start of the string comes back, not null.
  EXPECT_EQ(last_slash(d), d);
  char out[8] = "zzzzzzz";
  EXPECT_EQ(copy_without_nul(out, "abc"), 3);
  // Only the three characters are overwritten; copy_len, in contrast, also writes the closing NUL
  // but does not count it.
  EXPECT_STREQ(out, "abczzzz");
  EXPECT_EQ(copy_len(out, "hi"), 2);
  EXPECT_STREQ(out, "hi");
}
}  // namespace
