// National-language set-up: choices from the locale and the settings, table
// loading with its fall-back and fatal exits, and the code-page switches. Each
// case runs in a child process with its own environment.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "child_run.h"
#include "kcs_fixture.h"
#include "nls.h"
#include "vxllog.h"

// Runs the national-language set-up in child processes and compares the globals it leaves behind.
// A case lists environment settings, with_tables adds the paths to the test's own tables and
// locales, and the body typically calls setup_nls to choose names and then nlstable_init to load
// the tables under those names. The code-page switches come after both, because they replace
// tables already loaded. The child checks the globals; the parent checks its exit status and
// standard error, where the two hooks leave marks that show a fatal exit passed through them.
const char *progName = "nlstest";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;
void about_to_exit(const char *msg_id) { fprintf(stderr, "[about_to_exit %s]", msg_id); }
void sovan_done() { fprintf(stderr, "[sovan_done]"); }

namespace {

using Env = ChildEnv;

// Handed to the shared runner along with the case's own settings, so that values from the host do
// not decide a result.
const std::vector<const char *> nls_settings = {
    "LANG",    "LC_ALL",   "LC_MESSAGES", "LC_CTYPE", "LANGUAGE",    "LOCPATH",
    "LOCALE_CODESET", "CODEPAGE", "WIN_CODESET", "COUNTRY", "KCSPATH", "STATICVEXAL"};

// The leading :: is needed: inside this namespace the two-argument function hides the
// three-argument one of the same name.
ChildResult run_child(const Env &env, const std::function<void()> &body) {
  return ::run_child(nls_settings, env, body);
}

// Installed-files directory with the shipped locale table; a locale compiled
// for the test, which the host need not have.
class Nls : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, so the directory object lasts until the program ends and the paths below stay valid
    // for the whole suite.
    static TempDir dir;
    statics = dir.path + "/static";
    locales = dir.path + "/locales";
    // The steps are joined by &&, so the first failure skips the rest and gives the non-zero
    // status checked below. Only the localedef output is discarded; errors from mkdir and cp still
    // appear.
    std::string cmd = "mkdir -p " + statics + " " + locales + " && cp " KCS_LOCALE_CODESET " " +
                      statics + "/ && localedef -i pl_PL -f ISO-8859-2 " + locales +
                      "/pl_PL.ISO-8859-2 >/dev/null 2>&1 && localedef -i da_DK -f ISO-8859-1 " +
                      locales + "/da_DK.ISO-8859-1 >/dev/null 2>&1";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  Env with_tables(Env env) const {
    env.push_back({"KCSPATH", KCS_BUILD_DIR});
    env.push_back({"STATICVEXAL", statics.c_str()});
    env.push_back({"LOCPATH", locales.c_str()});
    return env;
  }
  static std::string statics, locales;
};
std::string Nls::statics, Nls::locales;

struct ChoiceCase {
  const char *name;
  Env env;
  const char *lang;  // nls_lang
  // generic is 0 once an installed language locale or LOCALE_CODESET decides the code set;
  // C.UTF-8, POSIX and a locale that is not installed leave it 1. user_set is 1 only when
  // LOCALE_CODESET has a value.
  int generic, user_set;
  const char *dos_name;
  int codepage;
  const char *win_name;
  int win_codeset;
  int country;
};

TEST_F(Nls, ChoicesFromLocaleAndSettings) {
  // Values that do not pass fall back without a message: pc850/x, cp850 and pc0 give page 437,
  // pc1300 gives 1252 and country 0 gives 1. da_DK is installed but has no row in the table, so it
  // ends at 8859 like an unknown locale, yet does not count as generic.
  const ChoiceCase cases[] = {
      {"Debian default C.UTF-8", {{"LANG", "C.UTF-8"}}, "8859", 1, 0, "pc437", 437, "pc1252", 1252, 1},
      {"POSIX", {{"LANG", "POSIX"}}, "8859", 1, 0, "pc437", 437, "pc1252", 1252, 1},
      {"no locale at all", {}, "8859", 1, 0, "pc437", 437, "pc1252", 1252, 1},
      {"LC_ALL over LANG", {{"LANG", "pl_PL.ISO-8859-2"}, {"LC_ALL", "C.UTF-8"}}, "8859", 1, 0,
       "pc437", 437, "pc1252", 1252, 1},
      {"locale in the table", {{"LANG", "pl_PL.ISO-8859-2"}}, "8859-2", 0, 0, "pc437", 437,
       "pc1252", 1252, 1},
      {"locale missing from the table", {{"LANG", "da_DK.ISO-8859-1"}}, "8859", 0, 0, "pc437", 437,
       "pc1252", 1252, 1},
      {"locale not installed", {{"LANG", "de_DE.UTF-8"}}, "8859", 1, 0, "pc437", 437, "pc1252", 1252,
       1},
      {"LOCALE_CODESET", {{"LANG", "C.UTF-8"}, {"LOCALE_CODESET", "8859-15"}}, "8859-15", 0, 1,
       "pc437", 437, "pc1252", 1252, 1},
      {"empty LOCALE_CODESET", {{"LANG", "C.UTF-8"}, {"LOCALE_CODESET", ""}}, "8859", 1, 0, "pc437",
       437, "pc1252", 1252, 1},
      {"CODEPAGE pc850", {{"CODEPAGE", "pc850"}}, "8859", 1, 0, "pc850", 850, "pc1252", 1252, 1},
      {"CODEPAGE pc0", {{"CODEPAGE", "pc0"}}, "8859", 1, 0, "pc437", 437, "pc1252", 1252, 1},
      {"CODEPAGE other prefix", {{"CODEPAGE", "cp850"}}, "8859", 1, 0, "pc437", 437, "pc1252", 1252,
       1},
      {"CODEPAGE with trailing text", {{"CODEPAGE", "pc850/x"}}, "8859", 1, 0, "pc437", 437,
       "pc1252", 1252, 1},
      {"WIN_CODESET pc1250", {{"WIN_CODESET", "pc1250"}}, "8859", 1, 0, "pc437", 437, "pc1250", 1250,
       1},
      {"WIN_CODESET pc1300", {{"WIN_CODESET", "pc1300"}}, "8859", 1, 0, "pc437", 437, "pc1252", 1252,
       1},
      {"COUNTRY 49", {{"COUNTRY", "49"}}, "8859", 1, 0, "pc437", 437, "pc1252", 1252, 49},
      {"COUNTRY 0", {{"COUNTRY", "0"}}, "8859", 1, 0, "pc437", 437, "pc1252", 1252, 1},
  };
  for (const ChoiceCase &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = run_child(with_tables(c.env), [&] {
      setup_nls();
      EXPECT_STREQ(nls_lang, c.lang);
      EXPECT_EQ(is_generic_locale, c.generic);
      EXPECT_EQ(user_set_unix_codeset, c.user_set);
      EXPECT_STREQ(dos_table_name, c.dos_name);
      EXPECT_EQ(Codepage, c.codepage);
      EXPECT_STREQ(win_table_name, c.win_name);
      EXPECT_EQ(Win_Codeset, c.win_codeset);
      EXPECT_EQ(country, c.country);
      EXPECT_EQ(is_nls_default(), 1);
      // with_tables sets KCSPATH, which replaces the built-in path, so is_kcs_default below must
      // say 0.
      EXPECT_STREQ(kcspath_default, KCS_BUILD_DIR);
      EXPECT_EQ(is_kcs_default(), 0);
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Nls, SearchPathDefault) {
  ChildResult r = run_child({}, [] {
    setup_nls();
    EXPECT_STREQ(kcspath_default, "/usr/lib/vexal/kcs");
    EXPECT_EQ(is_kcs_default(), 1);
  });
  EXPECT_EQ(r.status, 0);
}

TEST_F(Nls, LocaleTableLookup) {
  ChildResult found = run_child(with_tables({}), [] {
    EXPECT_STREQ(lookup_linux_codeset("cs_CZ.UTF-8"), "8859-2");
    EXPECT_STREQ(lookup_linux_codeset("de_DE@euro"), "8859-15");
    EXPECT_STREQ(lookup_linux_codeset("xx_YY"), "8859");
    EXPECT_STREQ(lookup_linux_codeset("#"), "8859");
  });
  EXPECT_EQ(found.status, 0);
  EXPECT_EQ(found.err, "");

  TempDir empty;
  // STATICVEXAL points at an empty directory, so the table cannot be opened; the lookup must still
  // return 8859 and only complain on standard error.
  ChildResult missing = run_child({{"STATICVEXAL", empty.path.c_str()}}, [] {
    EXPECT_STREQ(lookup_linux_codeset("pl_PL"), "8859");
  });
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.err, "Can't open locale codeset file: " + empty.path +
                             "/locale_codeset using default 8859\n");
}

// Loading the three tables: clean under the default locale, a fall-back to 8859
// for a missing host table, and a fatal exit (hooks, status 10) for the rest.
TEST_F(Nls, TableLoading) {
  TempDir empty;
  struct Case {
    const char *name;
    Env env;
    int status;
    std::vector<const char *> err_has;  // in this order
    // nullptr in the fatal rows, where the child exits inside nlstable_init and never reaches the
    // comparison.
    const char *host_table;
  };
  const Case cases[] = {
      {"default locale starts cleanly", {{"LANG", "C.UTF-8"}}, 0, {}, "8859"},
      {"locale with its own table", {{"LANG", "pl_PL.ISO-8859-2"}}, 0, {}, "8859-2"},
      {"host table missing falls back",
       {{"LOCALE_CODESET", "nosuch"}},
       0,
       {"CODESET_NS", "nosuch", "CODESET_USE", "8859"},
       "8859"},
      {"DOS table missing is fatal",
       {{"CODEPAGE", "pc999"}},
       10,
       {"[about_to_exit CODEPAGE_NS]", "pc999", "[sovan_done]"},
       nullptr},
      {"Windows table missing is fatal",
       {{"WIN_CODESET", "pc1299"}},
       10,
       {"[about_to_exit CODEPAGE_NS]", "pc1299", "[sovan_done]"},
       nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ChildResult r = run_child(with_tables(c.env), [&] {
      setup_nls();
      nlstable_init();
      EXPECT_STREQ(unix_table_name, c.host_table);
      EXPECT_TRUE(unix_table && dos_table && win_table);
    });
    EXPECT_EQ(r.status, c.status) << r.err;
    // Each search starts where the previous part was found, so the parts must occur in the listed
    // order. After a miss the loop stops, since a search from npos finds nothing and would only
    // repeat the failure.
    size_t at = 0;
    for (const char *part : c.err_has) {
      at = r.err.find(part, at);
      EXPECT_NE(at, std::string::npos) << "missing " << part << " in: " << r.err;
      if (at == std::string::npos) break;
    }
    if (c.err_has.empty()) {
      EXPECT_EQ(r.err, "");
    }
  }
  // No table at all along the path.
  ChildResult none = run_child({{"KCSPATH", empty.path.c_str()}}, [] {
    setup_nls();
    // The fall-back table 8859 is missing as well, so here a missing host table ends in the fatal
    // exit.
    nlstable_init();
  });
  EXPECT_EQ(none.status, 10);
  EXPECT_NE(none.err.find("[about_to_exit CODESET_NS]"), std::string::npos) << none.err;
}

// DOS code-page and Windows code-set switches once the tables are loaded.
TEST_F(Nls, Switches) {
  ChildResult r = run_child(with_tables({{"LANG", "C.UTF-8"}}), [] {
    setup_nls();
    nlstable_init();
    // Kept to compare pointers: a refused switch must leave this very table in place.
    kcsTable *first = dos_table;
    setnew_dos_codepage(437);  // the current page
    EXPECT_EQ(dos_table, first);
    setnew_dos_codepage(1000);
    setnew_dos_codepage(0);
    setnew_dos_codepage(999);  // no such table: kept
    EXPECT_EQ(dos_table, first);
    EXPECT_EQ(Codepage, 437);

    // The in switch loads the page and makes it the input side, with the host table as output; the
    // out switch below turns the pair round without changing the page.
    EXPECT_EQ(setnew_dos_in_codepage(850), 850);
    EXPECT_STREQ(dos_table_name, "pc850");
    EXPECT_EQ(current_codepage(), 850);
    EXPECT_EQ(kcs_input_table, dos_table);
    EXPECT_EQ(kcs_output_table, unix_table);
    char out[8];
    kcs_set_options(0, 0, 1);
    // Has to come before the out switch, as it translates from DOS to host. Page 850 bytes 82 and
    // 9c become e9 and a3 in 8859.
    ASSERT_EQ(kcs_translate_string(out, sizeof out, "\x82\x9c"), 0);  // e acute, pound
    EXPECT_STREQ(out, "\xe9\xa3");
    EXPECT_EQ(setnew_dos_out_codepage(850), 850);
    EXPECT_EQ(kcs_input_table, unix_table);
    EXPECT_EQ(kcs_output_table, dos_table);

    // Both are ignored: the first has the wrong prefix, the second a number above 999.
    set_dos_codepage("cp852");
    set_dos_codepage("pc1000");
    EXPECT_EQ(Codepage, 850);
    set_dos_codepage("pc852");
    EXPECT_EQ(Codepage, 852);
    EXPECT_STREQ(dos_table_name, "pc852");
    // Neither number is taken as a Windows code set, although pc850 is a page the DOS side
    // accepts.
    set_win_codeset("pc1300");
    set_win_codeset("pc850");
    EXPECT_EQ(Win_Codeset, 1252);
    set_win_codeset("pc1250");
    EXPECT_EQ(Win_Codeset, 1250);
    EXPECT_STREQ(win_table_name, "pc1250");
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");

  // Page 0 is a valid name for set_dos_codepage; with no such table it is fatal.
  ChildResult zero = run_child(with_tables({}), [] {
    setup_nls();
    nlstable_init();
    // setup_nls turns CODEPAGE=pc0 into 437 and setnew_dos_codepage(0) keeps the old page; this
    // call accepts the name and then fails on loading.
    set_dos_codepage("pc0");
  });
  EXPECT_EQ(zero.status, 10);
  EXPECT_NE(zero.err.find("[about_to_exit CODEPAGE_NS]"), std::string::npos) << zero.err;
}

// Log lines go to the log whenever logging is on; the failed switch only under
// the libraries' trace bit.
TEST_F(Nls, LogLines) {
  for (uint32_t mask : {LOG_LIB_TRACE, 0x1u}) {
    SCOPED_TRACE(testing::Message() << "mask " << mask);
    ChildResult r = run_child(with_tables({{"LANG", "C.UTF-8"}, {"COUNTRY", "49"}}), [mask] {
      // The log goes to standard error directly, without log_setup, so its lines arrive in r.err.
      logFile = stderr;
      dbgEnable = mask;
      setup_nls();
      nlstable_init();
      setnew_dos_codepage(999);
    });
    EXPECT_EQ(r.status, 0);
    size_t at = 0;
    for (const char *line : {"Locale not set, using default\n", "Locale = 8859\n", "Country=49\n",
                             "nlstable_init: DOS 8859 pc437 437\n",
                             "nlstable_init: WIN 8859 pc1252 1252\n",
                             "setnew_dos_codepage: 437\n"}) {
      at = r.err.find(line, at);
      EXPECT_NE(at, std::string::npos) << "missing " << line << " in: " << r.err;
      if (at == std::string::npos) break;
    }
    bool traced = r.err.find("setnew_dos_codepage: kcs_get_table fail pc999 -1\n") != std::string::npos;
    // Compared both ways: the line must be there under the trace bit and absent under mask 1.
    EXPECT_EQ(traced, mask == LOG_LIB_TRACE) << r.err;
  }
}

TEST_F(Nls, DoubleBytePageOnTextScreen) {
  ChildResult r = run_child(with_tables({{"LOCALE_CODESET", "8859-2"}}), [] {
    setup_nls();
    nlstable_init();
    EXPECT_EQ(japanese_non_vga(), 0);  // page 437: nothing to do
    // Set by hand, so no table for 932 is needed. The call must then drop back to 437 and also
    // replace the 8859-2 host table by 8859.
    Codepage = 932;
    EXPECT_EQ(japanese_non_vga(), 437);
    EXPECT_STREQ(dos_table_name, "pc437");
    EXPECT_STREQ(unix_table_name, "8859");
    EXPECT_TRUE(dos_table && unix_table);
  });
  EXPECT_EQ(r.status, 0);
}

}  // namespace
