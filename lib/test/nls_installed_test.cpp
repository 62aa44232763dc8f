// The installed system under the host's usual locales: the tables are found
// along the built-in search path, the locale table in the installed-files
// directory, the catalogue in the chosen language, and the set-up writes nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "child_run.h"
#include "nls.h"
#include "test_files.h"
#include "vxlenv.h"

const char *progName = "nlstest";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;
void about_to_exit(const char *msg_id) { fprintf(stderr, "[about_to_exit %s]", msg_id); }
void sovan_done() {}

namespace {

const std::vector<const char *> cleared = {"LANG", "LC_ALL", "LC_MESSAGES", "LC_CTYPE",
                                           "LOCALE_CODESET", "CODEPAGE", "WIN_CODESET",
                                           "KCSPATH", "STATICVEXAL", "LOCPATH"};

TEST(InstalledNls, UsualLocalesStartCleanly) {
  // en_US.UTF-8 as a host that generated it has it.
  std::string locales = temp_dir("nls_installed");
  std::string cmd = "localedef -i en_US -f UTF-8 " + locales + "/en_US.UTF-8 >/dev/null 2>&1";
  ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  const ChildEnv settings[] = {{},
                               {{"LANG", "C"}},
                               {{"LANG", "POSIX"}},
                               {{"LANG", "C.UTF-8"}},
                               {{"LANG", "en_US.UTF-8"}, {"LOCPATH", locales.c_str()}}};
  for (const ChildEnv &env : settings) {
    SCOPED_TRACE(env.empty() ? "no locale" : env[0].second);
    ChildResult r = run_child(cleared, env, [] {
      setup_nls();
      EXPECT_EQ(is_kcs_default(), 1);
      EXPECT_STREQ(nls_lang, "8859");
      nlstable_init();
      EXPECT_TRUE(unix_table && dos_table && win_table);
      EXPECT_STREQ(get_nls_string("ENTER_TO_CONT", "missing"), "\nPress Enter to continue ");
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(system(("rm -rf " + locales).c_str()), 0);
}

TEST(InstalledNls, TablesAndLocaleTableAreInstalled) {
  std::stringstream all(KCS_TABLE_LIST);
  std::string item;
  while (std::getline(all, item, ',')) {
    std::string path = std::string(KCS_DEFAULT_PATH) + "/" + item.substr(0, item.find('=')) + ".kcs";
    EXPECT_EQ(access(path.c_str(), R_OK), 0) << path;
  }
  ChildResult r = run_child(cleared, {}, [] {
    EXPECT_STREQ(lookup_linux_codeset("pl_PL.UTF-8"), "8859-2");
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
