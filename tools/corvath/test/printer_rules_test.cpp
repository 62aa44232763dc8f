// The printer rules of an old configuration, as a table: each row's ports and
// custom devices before and after.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config_update.h"
#include "vxllog.h"

// The test is a program of its own and defines these globals and hooks itself. With logFile null,
// the log lines guarded by it in the tested code do not run.
const char *progName = "printer_rules_test";
FILE *logFile = nullptr;
uint32_t dbgEnable = 0;
void about_to_exit(const char *) {}
void sovan_done() {}

namespace {

// Not 0, so that a cleared port can be told from one the rules left alone.
constexpr int32_t NUMBER = 7;  // every port's number before the rules

struct ports {
  const char *lpt1, *lpt2, *lpt3;  // nullptr: no token
};
struct ruleCase {
  const char *what;
  int32_t session;
  ports before;
  std::vector<std::string> devices_before;
  ports after;
  std::vector<std::string> devices_after;
};

// The row with a device already there runs like this: "lpx1" is appended after the present "lp1",
// "lp0" maps to "lp1" and adds nothing, and "lp2" is appended, giving "lp1", "lpx1", "lp2".
const ruleCase CASES[] = {
    {"lp0 moved, the doslp behind a doslp dropped", CFG_SESSION_DOS, {"lp0", "doslp", "doslp"}, {},
     {"none", "doslp", "none"}, {"lp1"}},
    {"three doslp keep the first", CFG_SESSION_DOS, {"doslp", "doslp", "doslp"}, {},
     {"doslp", "none", "none"}, {}},
    {"the doslp tests come after the old tokens", CFG_SESSION_DOS, {"doslp", "doslp", "lpx1"}, {},
     {"doslp", "none", "none"}, {"lpx1"}},
    {"tests made before either change", CFG_SESSION_DOS, {"doslp", "lp0", "doslp"}, {},
     {"doslp", "none", "none"}, {"lp1"}},
    {"missing and empty ports become none", CFG_SESSION_WIN3X, {nullptr, "", "ps"}, {},
     {"none", "none", "ps"}, {}},
    {"lpx2 and lp2 in port order", CFG_SESSION_DOS, {"lp2", "lpx2", "doslp"}, {},
     {"none", "none", "doslp"}, {"lp2", "lpx2"}},
    {"a device already there is not added again", CFG_SESSION_DOS, {"lpx1", "lp0", "lp2"}, {"lp1"},
     {"none", "none", "none"}, {"lp1", "lpx1", "lp2"}},
    {"Windows 9x keeps no port", CFG_SESSION_WIN9X, {"doslp", "lpx1", "ps"}, {"lpx1"},
     {"none", "none", "none"}, {"lpx1"}},
};

// clear_port frees the token it replaces, so each one must be memory from malloc; a literal out of
// the table would not do.
char *copy(const char *s) { return s ? strdup(s) : nullptr; }

void expect_port(const char *got, int32_t number, const char *want, const char *what,
                 const char *name) {
  EXPECT_STREQ(got, want) << what << ": " << name;
  // want must not be null, since strcmp reads it. A port expected as "none" must also have its
  // number at 0, whether it began as null, empty or an old token.
  bool cleared = strcmp(want, "none") == 0;
  EXPECT_EQ(number, cleared ? 0 : NUMBER) << what << ": " << name;
}

TEST(PrinterRules, Table) {
  for (const ruleCase &c : CASES) {
    VexalConfig *config = VexalConfigNew(nullptr);
    ASSERT_NE(config, nullptr);
    config->session = c.session;
    char **fields[] = {&config->lpt1, &config->lpt2, &config->lpt3};
    const char *before[] = {c.before.lpt1, c.before.lpt2, c.before.lpt3};
    for (int i = 0; i < 3; ++i) {
      // A new record may already hold a token here, which is released before the row's own takes
      // its place.
      free(*fields[i]);
      *fields[i] = copy(before[i]);
    }
    config->lpt1timeout = config->lpt2timeout = config->lpt3timeout = NUMBER;
    for (const std::string &d : c.devices_before) ASSERT_TRUE(VexalConfigAddCustomDev(config, d.c_str()));

    // Called directly, so the version limit in update_configurations plays no part in these rows.
    move_old_printers(config);

    expect_port(config->lpt1, config->lpt1timeout, c.after.lpt1, c.what, "lpt1");
    expect_port(config->lpt2, config->lpt2timeout, c.after.lpt2, c.what, "lpt2");
    expect_port(config->lpt3, config->lpt3timeout, c.after.lpt3, c.what, "lpt3");
    // Copied into strings, so the comparison below checks the text and the order of the devices,
    // not their pointers.
    std::vector<std::string> devices(config->customdev, config->customdev + config->customdevcount);
    EXPECT_EQ(devices, c.devices_after) << c.what;
    VexalConfigFree(config);
  }
}

}  // namespace
