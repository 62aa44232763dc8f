// The whole preparation from a written configuration and a command line.
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <vector>

#include "config/drive_table.h"
#include "config/options.h"
#include "config/session_config.h"
#include "core/mon_state.h"
#include "dossetup/autoexec.h"
#include "dossetup/dos_env.h"
#include "dossetup/setup_env.h"
#include "mon_fixture.h"
#include "nls.h"
#include "vexalconfig.h"

namespace {
// Runs the whole session preparation from a configuration on disk and an argument list, then
// checks the results left in the globals. Argv builds a null-terminated argument vector, whose
// closing null argc() leaves out. The fixture fills a record, write_config stores and releases it,
// and dos_setup_env or read_session_config loads the session's own copy. Changes to the record
// must therefore come before write_config, which leaves config null.
struct Argv {
  std::vector<std::string> store;
  std::vector<char *> argv;
  explicit Argv(const std::string &words) {
    std::istringstream in(words);
    for (std::string w; in >> w;) store.push_back(w);
    for (std::string &s : store) argv.push_back(&s[0]);
    argv.push_back(nullptr);
  }
  int argc() const { return int(argv.size()) - 1; }
};

class SessionTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    strcpy(unix_table_name, "pc437");
    strcpy(dos_table_name, "pc437");
    standard_drives();
    config->memory = 4;
    config->autoexecglobal = 1;
    config->autoexeclocal = 0;
    config->configglobal = config->configlocal = 0;
    free(config->configprivate);
    config->configprivate = nullptr;
    free(config->run);
    config->run = nullptr;
    config->startpersonal = 0;
    config->ems = 0;
    for (char **dev : {&config->com1, &config->com2, &config->mouse}) {
      free(*dev);
      *dev = nullptr;
    }
    write_file(var + "/dosroot/autoexec.bat", "path c:\\bin\r\n");
    unsetenv("DISPLAY");
    unsetenv("XVEXAL");
    unsetenv("DOSENV");
    // An empty value keeps a LANG entry out of the environment block compared below.
    setenv("WIN_LANG", "", 1);
    make_dirs(home + "/pers/work");
    // The working directory lies under the personal directory, which decides the initial drive.
    strcpy(my_cwd, (home + "/pers/work").c_str());
    session_autoexec.clear();
  }
  void write_config(const char *name) {
    ASSERT_EQ(VexalConfigWrite(name, config, 0), 0);
    VexalConfigFree(config);
    config = nullptr;  // the session reads its own record
    sess.config = nullptr;
  }
  // The record loaded by the session is released here, and the pointer cleared before the base
  // class cleans up.
  void TearDown() override {
    if (sess.config) VexalConfigFree(sess.config);
    sess.config = nullptr;
    MonTest::TearDown();
  }
};

TEST_F(SessionTest, CommandSession) {
  write_config("dos");
  Argv a("dos -x -s dir -w c:/x");
  dos_setup_env(a.argc(), a.argv.data());
  EXPECT_STREQ(dos_cmdline, "dir /w c:\\x");
  // Drives count from 1 for A, so 8 is H.
  EXPECT_EQ(get_initial_drive(), 8);
  EXPECT_EQ(read_file(session_autoexec), "@PATH=C:\\BIN;\r\n@dir /w c:\\x\r\n\r\n@j:\\vexal\\quit\r\n");
  // The command already stands in the generated AUTOEXEC, so the tail has /p and no command.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(dos_cmdtail), dos_cmdtail_len), std::string("\x09/e:512/p \r", 11));
  const char env[] = "COMSPEC=j:\\DOS\\COMMAND.COM\0PATH=c:\\bin;\0DOS_SHARE_DRIVE=j\0\0\0";
  EXPECT_EQ(std::string(reinterpret_cast<char *>(dos_env), dos_env_len), std::string(env, sizeof env - 1));
  // The record's memory of 4 becomes 4 * 1024 = 4096 K.
  EXPECT_EQ(sess.dosmem_k, 4096);
  EXPECT_EQ(sess.no_command, 0);
}

TEST_F(SessionTest, ConfiguredRunWithoutAutoexec) {
  // A heap copy is needed, since the record's strings are released with free.
  config->run = strdup("edit a.txt b.txt");
  write_config("dos");
  Argv a("dos -p -m16 -x");
  dos_setup_env(a.argc(), a.argv.data());
  EXPECT_STREQ(dos_cmdline, "edit a.txt b.txt");
  EXPECT_TRUE(session_autoexec.empty());
  // No AUTOEXEC carries the command, so it goes behind /c: 6 + 2 + 2 spaces + 16 characters make
  // 26, or 0x1a. The -m16 option beats the stored 4 and gives 16384 K.
  EXPECT_EQ(std::string(reinterpret_cast<char *>(dos_cmdtail), dos_cmdtail_len),
            std::string("\x1a/e:512/c  edit a.txt b.txt\r", 28));
  EXPECT_EQ(sess.dosmem_k, 16384);
}

TEST_F(SessionTest, TemporaryConfiguration) {
  write_config(".tmp1234");
  Argv a("dos +k.tmp1234");
  scan_opts(a.argc(), a.argv.data(), opt_table, true);
  read_session_config();
  // Reading a temporary configuration also deletes it. With +x it stays until delete_tmp_config,
  // which about_to_exit calls.
  EXPECT_FALSE(VexalConfigExists(nullptr, ".tmp1234"));

  // write_config left config null, so a new record is needed before the second write.
  fresh();
  write_config(".tmp99");
  Argv b("dos +x +k.tmp99");
  scan_opts(b.argc(), b.argv.data(), opt_table, true);
  read_session_config();
  EXPECT_TRUE(VexalConfigExists(nullptr, ".tmp99"));
  delete_tmp_config();
  EXPECT_FALSE(VexalConfigExists(nullptr, ".tmp99"));
}

using SessionDeathTest = SessionTest;
// Each refused start runs in a child process, so the stored configuration serves all three and no
// half-prepared session reaches the next one.
TEST_F(SessionDeathTest, RefusedSessions) {
  write_config("dos");
  {
    Argv a("dos +b");
    EXPECT_EXIT(dos_setup_env(a.argc(), a.argv.data()), ::testing::ExitedWithCode(10), "ERROR");  // BOPT_ERR
  }
  setenv("ONUNIX", "1", 1);
  {
    Argv a("dos -x dir");
    EXPECT_EXIT(dos_setup_env(a.argc(), a.argv.data()), ::testing::ExitedWithCode(10), "ERROR");  // ON_ERR
  }
  unsetenv("ONUNIX");
  {
    Argv a("dos +knothere");
    EXPECT_EXIT(dos_setup_env(a.argc(), a.argv.data()), ::testing::ExitedWithCode(10), "BAD_CONFIG");
  }
}
}  // namespace
