// The help topic table, page paths and the help browser's command words.
#include "base/help_topics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "child_run.h"

namespace {

using Words = std::vector<std::string>;
// The first test also expects this path from helpPagePath for "orlamo" and "ps_save_as", so the
// two must change together.
const std::string kPage = "/opt/daxholm/help/orlamo/ps_save_as.html";

TEST(HelpTopics, FirstRowOfATopicWinsAndUnknownTopicsHaveNoPage) {
  const helpTopic doubled[] = {{4, "first"}, {4, "second"}};
  EXPECT_STREQ(findHelpPage(doubled, 2, 4), "first");
  EXPECT_STREQ(findHelpPage(orlamoHelpTopics, ORLAMO_HELP_ROWS, 1), "vexal_setup");
  EXPECT_STREQ(findHelpPage(orlamoHelpTopics, ORLAMO_HELP_ROWS, 36), "KeyConfig");
  EXPECT_STREQ(findHelpPage(orlamoHelpTopics, ORLAMO_HELP_ROWS, 28), "dir_browser");
  // Gaps between known topics, as well as 0 and 37, give null and not a neighbouring page.
  for (int unknown : {0, 9, 10, 12, 20, 32, 33, 35, 37})
    EXPECT_EQ(findHelpPage(orlamoHelpTopics, ORLAMO_HELP_ROWS, unknown), nullptr) << unknown;
  EXPECT_EQ(helpPagePath("orlamo", "ps_save_as"), kPage);
}

TEST(HelpTopics, CommandWords) {
  struct Case {
    const char *command;
    Words words;
  };
  const Case cases[] = {
      {"browser", {"browser", kPage}},
      {"browser --url=%s --new", {"browser", "--url=" + kPage, "--new"}},
      {"  browser   -x  ", {"browser", "-x", kPage}},
      {"browser %d -a %s %s", {"browser", "-a", kPage}},
      {"browser 100%", {"browser", "100", kPage}},
  };
  // The first %s becomes the page; without one the page is added as the last word. Other
  // placeholders, a second %s and a lone % vanish, and a word left empty is dropped: "browser %d
  // -a %s %s" gives three words.
  for (const Case &c : cases) EXPECT_EQ(helpCommandWords(c.command, kPage), c.words) << c.command;

  std::string many = "browser";
  for (int i = 1; i <= 40; ++i) many += " w" + std::to_string(i);
  Words got = helpCommandWords(many.c_str(), kPage);
  // 41 words are cut to 32, "browser" and w1 to w31. The cut leaves no room for the page, which is
  // then not added.
  ASSERT_EQ(got.size(), 32u);
  EXPECT_EQ(got.front(), "browser");
  EXPECT_EQ(got.back(), "w31");
}

TEST(HelpTopics, WithoutABrowserSettingTheMessageIsShown) {
  for (const char *value : {static_cast<const char *>(""), static_cast<const char *>(nullptr)}) {
    ChildEnv env;
    // For the null value nothing is pushed, so the setting is absent in the child and not just
    // empty. Both must give -1.
    if (value) env.push_back({HELP_BROWSER_SETTING, value});
    ChildResult r = run_child({HELP_BROWSER_SETTING}, env, [] { EXPECT_EQ(runHelpBrowser(kPage), -1); });
    EXPECT_EQ(r.status, 0);
    // The catalogue text or, without a catalogue, the id: both name the setting and the page.
    EXPECT_NE(r.err.find(HELP_BROWSER_SETTING), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(kPage), std::string::npos) << r.err;
  }
}

}  // namespace
