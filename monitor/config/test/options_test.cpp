// Option words to option-table states, and the refused forms.
#include <cstring>
#include <sstream>
#include <vector>

#include "config/options.h"
#include "config/session_config.h"
#include "core/mon_state.h"
#include "mon_fixture.h"

namespace {
// argv of "dos" followed by the blank-separated words; the texts live in `store`.
struct Argv {
  // The argv pointers point into these strings, so an Argv must outlive each scan that uses it.
  std::vector<std::string> store;
  std::vector<char *> argv;
  explicit Argv(const std::string &words) {
    store.push_back("dos");
    std::istringstream in(words);
    for (std::string w; in >> w;) store.push_back(w);
    // Pointers are taken only after the last push_back: growth of the vector moves the strings,
    // and a short string keeps its characters inside the object.
    for (std::string &s : store) argv.push_back(&s[0]);
    // The closing null matches what main receives; argc() leaves it out of the count.
    argv.push_back(nullptr);
  }
  int argc() const { return int(argv.size()) - 1; }
};

// The attach list as its items, without the separating blanks.
std::vector<std::string> items(const char *list) {
  std::vector<std::string> out;
  std::istringstream in(list);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

using OptionsTest = MonTest;

// Items of one family replace each other whatever their suffix or sign, so "+amouse2 -amouse"
// leaves just "-mouse". The family name has to start the item: "foomouse" and "mouse" both stay. A
// bare "-a" empties the list gathered so far, and unrelated names keep their order.
TEST_F(OptionsTest, AttachFamiliesKeepTheLaterItem) {
  struct Case {
    const char *words;
    std::vector<std::string> list;
  } cases[] = {
      {"+amouse2 +amouse", {"+mouse"}},
      {"+aems +aems4", {"+ems4"}},
      {"+avga +amono", {"+mono"}},
      {"+amouse2 -amouse", {"-mouse"}},
      {"+acom1tok +amouse -a +aems", {"+ems"}},
      {"+afoo +abar", {"+foo", "+bar"}},
      {"+afoomouse +amouse", {"+foomouse", "+mouse"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    reset_opt_table();
    Argv a(c.words);
    scan_opts(a.argc(), a.argv.data(), opt_table, true);
    EXPECT_EQ(items(attach_list), c.list);
  }
}

// A word can end in a flag other than its sign: "+e" without a file gives '=' and "+cx" gives '@'
// with an empty value. The 's' option fills number and leaves value empty, with 15 when no digits
// follow; "+m16" does the reverse and keeps its text.
TEST_F(OptionsTest, ValuesAndNumbers) {
  struct Case {
    const char *words;
    char letter;
    char flag;
    const char *value;
    int number;
  } cases[] = {
      {"+s", 's', '+', "", 15},     {"+s0", 's', '+', "", 0},        {"+s3600", 's', '+', "", 3600},
      {"-s", 's', '-', "", 0},      {"+m16", 'm', '+', "16", 0},     {"-m128", 'm', '-', "128", 0},
      {"+efile.sys", 'e', '+', "file.sys", 0}, {"+e", 'e', '=', "", 0}, {"-e", 'e', '-', "", 0},
      {"+p", 'p', '+', "", 0},      {"-p", 'p', '-', "", 0},         {"+lpath", 'l', '+', "path", 0},
      {"+cx", 'c', '@', "", 0},     {"+W", 'W', '+', "", 0},         {"-t", 't', '-', "", 0},
      {"+m8 +m16", 'm', '+', "16", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.words);
    reset_opt_table();
    Argv a(c.words);
    // A result equal to argc means that the scan used up each word and found no command.
    EXPECT_EQ(scan_opts(a.argc(), a.argv.data(), opt_table, true), a.argc());
    EXPECT_EQ(opt(c.letter).flag, c.flag);
    EXPECT_STREQ(opt(c.letter).value, c.value);
    EXPECT_EQ(opt(c.letter).number, c.number);
  }
}

// The text wins over the configured size, which counts only when the text is empty. Sizes in
// megabytes are multiplied by 1024, so "16" gives 16384 and an empty text with 4 gives 4096. "1",
// "128" and a configured 0 end at 1088.
TEST_F(OptionsTest, MemorySizes) {
  struct Case {
    const char *text;
    int configured;
    int kb;
  } cases[] = {{"128", 4, 1088}, {"16", 4, 16384}, {"", 4, 4096}, {"1", 4, 1088}, {"64", 4, 65536}, {"", 0, 1088}};
  for (const Case &c : cases) {
    set_dosmemsize(c.text, c.configured);
    EXPECT_EQ(get_dosmemsize_k(), c.kb) << c.text;
  }
}

// The result is the index of the first word that is no option: "dos" is 0, "+b" 1 and "dir" 2.
// Words after it belong to the command, so "+x" leaves no trace in the table or the session.
TEST_F(OptionsTest, ScanningStopsAtTheCommand) {
  Argv a("+b dir +x -w");
  EXPECT_EQ(scan_opts(a.argc(), a.argv.data(), opt_table, true), 2);
  EXPECT_TRUE(opt_plus('b'));
  EXPECT_FALSE(opt_given('x'));
  EXPECT_EQ(sess.use_x_display, 0);
}

TEST_F(OptionsTest, CallTypes) {
  {
    Argv a("");
    a.store[0] = "/usr/bin/win";
    // Assigning the longer name may move the string's characters, so the pointer is taken again.
    a.argv[0] = &a.store[0][0];
    int argc = a.argc();
    char **argv = a.argv.data();
    const char *name;
    EXPECT_EQ(scan_cargs(&argc, &argv, &name), 2);
    EXPECT_STREQ(name, "win");
    EXPECT_EQ(sess.use_win, 2);
  }
  {
    // The blocks share one test, so the session and the table are reset by hand; use_win would
    // otherwise still be 2 from the block above.
    sess = MonSession();
    reset_opt_table();
    Argv a("+w -r edit a.txt");
    int argc = a.argc();
    char **argv = a.argv.data();
    const char *name;
    EXPECT_EQ(scan_cargs(&argc, &argv, &name), 3);
    // The name and both options are gone from argv, which leaves "edit" and "a.txt".
    EXPECT_EQ(argc, 2);
    EXPECT_STREQ(argv[0], "edit");
    EXPECT_EQ(sess.use_win, 1);
  }
  {
    sess = MonSession();
    reset_opt_table();
    Argv a("+x /bin/dostool");
    a.store[0] = "dostool";
    a.argv[0] = &a.store[0][0];
    int argc = a.argc();
    char **argv = a.argv.data();
    const char *name;
    EXPECT_EQ(scan_cargs(&argc, &argv, &name), 1);
    EXPECT_EQ(argc, 2);
    // Under this program name the words are not scanned as options, so "+x" stays unread.
    EXPECT_FALSE(opt_given('x'));
  }
}

using OptionsDeathTest = MonTest;

TEST_F(OptionsDeathTest, RefusedWords) {
  struct Case {
    const char *word;
    const char *id;
  } cases[] = {
      {"+a", "BAD_OPT_USAGE"}, {"+s4", "SOPT_USAGE"}, {"+s3601", "SOPT_USAGE"}, {"-m100", "MEM_OOR"},
      {"+mx", "ILL_MX"},       {"-m", "BAD_OPT_USAGE"}, {"-f", "BAD_OPT_USAGE"}, {"-eX", "BAD_OPT_USAGE"},
      {"-pX", "BAD_OPT_USAGE"}, {"-s5", "BAD_OPT_USAGE"}, {"+g", "ILL_OPT"},    {"+Q", "ILL_OPT"},
      {"+h", "HELP_EXEC"},     {"+k", "BAD_OPT_USAGE"}, {"-kdos", "BAD_OPT_USAGE"}, {"+k../x", "BAD_CONFIG"}, {"+ka/b", "BAD_CONFIG"},
      {"+knothere", "BAD_CONFIG"},
  };
  for (const Case &c : cases) {
    Argv a(c.word);
    // EXPECT_EXIT runs the scan in a child process, so the exit with code 10 does not end the test
    // and one case leaves nothing behind for the next.
    EXPECT_EXIT(scan_opts(a.argc(), a.argv.data(), opt_table, true), ::testing::ExitedWithCode(10), c.id) << c.word;
  }
}

TEST_F(OptionsDeathTest, OtherUsersConfigurationOnlyForRoot) {
  // Set before the death test starts, so the child runs the scan as an ordinary user.
  mon.real_uid = 1000;
  Argv a("+kother:dos");
  EXPECT_EXIT(scan_opts(a.argc(), a.argv.data(), opt_table, true), ::testing::ExitedWithCode(10), "BAD_CONFIG");
}

TEST_F(OptionsDeathTest, AttachListLimit) {
  std::string words;
  // The 120 names differ, so the list really grows: with a blank for each item they come to 1090
  // characters.
  for (int i = 0; i < 120; ++i) words += " +atoken" + std::to_string(i);
  Argv a(words);
  // A message without arguments names no id when the catalogue lacks it.
  EXPECT_EXIT(scan_opts(a.argc(), a.argv.data(), opt_table, true), ::testing::ExitedWithCode(10), "ERROR");
}
}  // namespace
