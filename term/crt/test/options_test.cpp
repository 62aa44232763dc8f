// The terminal options and the graphic table file.
#include <gtest/gtest.h>

#include <curses.h>
#include <term.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crt/crt_state.h"
#include "crt/grch.h"
#include "crt/term_init.h"
#include "drawer_fixture.h"

namespace {

TEST(TermOptions, AttributeSetsAndPcModePage) {
  struct Case {
    const char *term;
    uint32_t normal, bold;
    int pcmode_cp;
    bool lrc_ok, no_scroll_down;
  };
  // The plain vxterm row shows the defaults that the others depart from.
  const Case cases[] = {
      {"vxterm", A_NORMAL, A_BOLD, 437, false, false},
      {"vxterm-dimbold", A_NORMAL, A_DIM, 437, false, false},
      {"vxterm-normbold", A_DIM, A_NORMAL, 437, false, false},
      {"vxterm-pc850", A_NORMAL, A_BOLD, 850, false, false},
      {"vxterm-pcnone", A_NORMAL, A_BOLD, 437, false, false},
      {"vxterm-lrc", A_NORMAL, A_BOLD, 437, true, false},
      {"vxterm-nsd", A_NORMAL, A_BOLD, 437, false, true},
  };
  for (const Case &c : cases) {
    // crt_opt is global, so the order of the rows matters too: vxterm-nsd follows vxterm-lrc and
    // must find lrc_ok false again.
    drawerFix f;
    drawer_open(&f, c.term, true);
    EXPECT_EQ(crt_opt.normal_attrs, c.normal) << c.term;
    EXPECT_EQ(crt_opt.bold_attrs, c.bold) << c.term;
    EXPECT_EQ(crt_opt.pcmode_cp, c.pcmode_cp) << c.term;
    EXPECT_EQ(crt_opt.lrc_ok, c.lrc_ok) << c.term;
    EXPECT_EQ(crt_opt.no_scroll_down, c.no_scroll_down) << c.term;
    drawer_close(&f);
  }
}

TEST(TermOptions, DimBoldWithNormalBoldShowsDimNormalAndPlainBrightText) {
  drawerFix f;
  drawer_open(&f, "vxterm-normbold");
  // drawer_mismatch takes its expectations from this style; with the standard one it would want
  // bold for the bright cells.
  f.style = attrStyle::normal_bold;
  // Columns 0 to 4 are normal (0x07) and 5 to 9 bright (0x0F), which is why columns 0 and 7 are
  // sampled below.
  for (int col = 0; col < 10; ++col) *guest_cell(&f, 0, 0, col) = uint16_t((col < 5 ? 0x0700 : 0x0F00) | 'a');
  drawer_step(&f, VMONO_SCREEN_DIRTY);
  EXPECT_EQ(drawer_mismatch(&f), "");
  EXPECT_EQ(oracle_cell(&f.oracle, 0, 0).attrs, unsigned(ORACLE_DIM));
  EXPECT_EQ(oracle_cell(&f.oracle, 0, 7).attrs, 0u);
  drawer_close(&f);
}

TEST(TermOptions, PcModeAndIsoTerminal) {
  struct Case {
    const char *term;
    bool iso;
    int pc_mode;
    bool sw_able_cs;
  };
  // vxterm-dispc1 appears with and without iso: its mode stays the same, and being an ISO terminal
  // alone does not make the code set switchable.
  const Case cases[] = {
      {"vxterm", false, PC_MODE_NONE, false},       {"vxterm-dispc1", false, PC_MODE_PARAM, false},
      {"vxterm-dispc2", false, PC_MODE_TABLE, false}, {"vxterm-dispc0", false, PC_MODE_NONE, false},
      {"vxterm-isosw", true, PC_MODE_PARAM, true},  {"vxterm-dispc1", true, PC_MODE_PARAM, false},
  };
  for (const Case &c : cases) {
    drawerFix f;
    drawer_open(&f, c.term, c.iso);
    EXPECT_EQ(crt_opt.pc_mode, c.pc_mode) << c.term;
    EXPECT_EQ(crt_opt.iso_term, c.iso) << c.term;
    EXPECT_EQ(crt_opt.sw_able_cs, c.sw_able_cs) << c.term;
    drawer_close(&f);
  }
}

class TableFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/grch.XXXXXX";
    // mkstemp creates the file and so reserves the name; the descriptor is not needed, because
    // load reopens the path and truncates it.
    int fd = mkstemp(name);
    if (fd >= 0) close(fd);
    path = name;
    // The graphic tables are global, so each test starts from the built-in values.
    grch_reset();
  }
  void TearDown() override { std::remove(path.c_str()); }
  void load(const std::string &text) {
    FILE *out = std::fopen(path.c_str(), "w");
    std::fputs(text.c_str(), out);
    std::fclose(out);
    load_grch_file(path.c_str());
  }
  std::string path;
};

TEST_F(TableFile, ValuesCommentsAndLimits) {
  std::string long_line = "c4h " + std::string(100, 'x') + "\n";
  load("# comment\n"
       "  /* comment */ 65. 66.\n"
       "179. 124.\n"
       "b4h |\n"
       "bah 043o, 61h , 7 \n"
       "300. 88.\n"
       "-1. 88.\n"
       "c0h 65. 66. 67. 68. 69. 70. 71. 72. 73. 74.\n"
       "c1h 65. 0. 66.\n"
       "c2h zz 65.\n" +
       long_line);
  // Had the second line been read, code 65 would now show "B".
  EXPECT_EQ(std::string(grch_fallback['A']), "A") << "comment lines are skipped";
  EXPECT_EQ(std::string(grch_fallback[0xB3]), "|");
  // A text from the file also removes the code's line-drawing entry, which would otherwise still
  // be 'x'.
  EXPECT_EQ(grch_table[0xB3], GRCH_NONE);
  EXPECT_EQ(std::string(grch_fallback[0xB4]), "|");
  // Three notations in one line: 043o is octal 35, '#'; 61h is 97, 'a'; the lone 7 stands for the
  // character itself.
  EXPECT_EQ(std::string(grch_fallback[0xBA]), "#a7");
  // The line lists ten values, 65 to 74; the last two, "IJ", are dropped.
  EXPECT_EQ(std::string(grch_fallback[0xC0]), "ABCDEFGH") << "cut at 8 characters";
  EXPECT_EQ(std::string(grch_fallback[0xC1]), "A") << "a 0 ends the text";
  EXPECT_EQ(std::string(grch_fallback[0xC2]), "") << "a token without a base reads as 0";
  EXPECT_EQ(std::string(grch_fallback[0xC4]), "") << "a long line's first piece: the x token has no base";
  EXPECT_EQ(grch_table[0xC4], GRCH_NONE);
  EXPECT_EQ(std::string(grch_fallback[88]), "X") << "a code outside 0-255 is skipped";
  // 300 cut to a byte would be 44, the comma, so an unchecked code would have put "X" there.
  EXPECT_EQ(std::string(grch_fallback[0x2C]), ",") << "codes 300 and -1 leave the others alone";
}

TEST_F(TableFile, HexadecimalCodeAndASingleCharacter) {
  // The built-in text is already "|", so it is spoiled first to show that the load writes it.
  grch_fallback[0xB3][0] = 'x';
  load("b3h |\n");
  EXPECT_EQ(std::string(grch_fallback[0xB3]), "|");
  EXPECT_EQ(grch_table[0xB3], GRCH_NONE);
}

TEST_F(TableFile, MissingFileChangesNothing) {
  load_grch_file("/no/such/table");
  // These are the values from grch_reset: the line-drawing entry is still there, unlike after a
  // load that names the code.
  EXPECT_EQ(grch_table[0xB3], 'x');
  EXPECT_EQ(std::string(grch_fallback[0xB3]), "|");
}

}  // namespace
