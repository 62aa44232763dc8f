// The text loaders: defaults without a catalogue (one note per identifier), the
// installed catalogue's texts equal to the defaults, and a fixture catalogue's
// long texts cut by kind, its template kept unformatted.
#include "base/gui_text.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

#include "child_run.h"
#include "base/gui_text_rows.h"
#include "kmf.h"
#include "printmsg.h"

namespace {

// Catalogue path template and language for the loaders, then all three loads.
void loadAllFrom(const char *path_template) {
  // Path and language must be set before the loads, which find the catalogue through them.
  nls_path = path_template;
  snprintf(nls_lang, sizeof nls_lang, "%s", "En");
  loadGuiText();
  loadGuiSessionText();
  loadGuiDeviceText();
}

struct Tables {
  const GuiTextRow *rows;
  int count;
};
const Tables kTables[] = {{guiGeneralRows, guiGeneralRowCount},
                          {guiSessionRows, guiSessionRowCount},
                          {guiDeviceRows, guiDeviceRowCount}};

// Every buffer holds its default (cut to the buffer).
void expectDefaults() {
  // A default longer than its buffer is compared by its first size - 1 characters, as the last
  // byte holds the terminating null.
  for (const Tables &t : kTables)
    for (int i = 0; i < t.count; ++i)
      EXPECT_EQ(std::string(t.rows[i].buffer), std::string(t.rows[i].text).substr(0, t.rows[i].size - 1))
          << t.rows[i].id;
}

TEST(GuiText, TableCoversEveryIdentifierOnce) {
  std::map<std::string, int> seen;
  int total = 0;
  // total counts rows and seen counts distinct identifiers. Both must be 228, so an identifier
  // entered twice shows up as a smaller map.
  for (const Tables &t : kTables)
    for (int i = 0; i < t.count; ++i) seen[t.rows[i].id] += 1, ++total;
  EXPECT_EQ(total, 228);
  EXPECT_EQ(seen.size(), 228u);
  // These sizes are fixed per kind of text; the cut at 39 characters in the fixture test below
  // rests on the 40 here.
  EXPECT_EQ(sizeof guiText.GUI_OK, 40u);
  EXPECT_EQ(sizeof guiText.GUI_NONE_LABEL, 10u);
  EXPECT_EQ(sizeof guiText.GUI_CONFIRM_MSG, 256u);
  EXPECT_EQ(sizeof guiText.GUI_UNAVAIL_STATUS_MSG, 40u);
}

TEST(GuiText, WithoutACatalogueEveryTextIsItsDefault) {
  // The loads overwrite global buffers, so they run in a child. Failed expectations in there reach
  // this process through r.status, and the child's messages through r.err.
  ChildResult r = run_child({}, {}, [] {
    loadAllFrom("/nonexistent/%N/%L.%C");
    expectDefaults();
    EXPECT_STREQ(guiText.GUI_TITLE, " ");
    EXPECT_STREQ(guiText.GUI_INSTALL, "  Install  ");
    EXPECT_STREQ(guiText.GUI_CONFIG_DOESNT_EXIST, "Configuration \"%1\" doesn't exist.");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, int> notes;
  std::istringstream lines(r.err);
  // A note starts with "kmf_get_message" and then the identifier. Lines with another first word
  // are ignored.
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string head, id, err;
    words >> head >> id >> err;
    if (head == "kmf_get_message") ++notes[id];
  }
  // This must come before the loop: notes[...] inserts a missing identifier with 0, which would
  // bring the map to full size by itself.
  EXPECT_EQ(notes.size(), 228u);
  for (const Tables &t : kTables)
    for (int i = 0; i < t.count; ++i) EXPECT_EQ(notes[t.rows[i].id], 1) << t.rows[i].id;
}

TEST(GuiText, InstalledCatalogueHoldsTheDefaults) {
  ChildResult r = run_child({}, {}, [] {
    loadAllFrom(CATALOGUE_DIR "/%N/%L.%C");
    expectDefaults();
    // The fallback "x" would come back if the catalogue lacked the identifier, so a match proves
    // that the text was looked up.
    EXPECT_STREQ(fetchGuiText("GUI_ASK_DELETE", "x"), "Are you sure you want to delete \"%1\".");
  });
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "every identifier is in the catalogue";
}

TEST(GuiText, LongTextsAreCutByKindAndTemplatesKeepTheirPlaceholders) {
  ChildResult r = run_child({}, {}, [] {
    loadAllFrom(FIXTURE_CATALOGUE_DIR "/%N/%L.%C");
    const std::string sixty = "Sixty characters of label text, longer than a label holds...";
    ASSERT_EQ(sixty.size(), 60u);
    // The 60-character text meets a 40-byte buffer: 39 characters and the null remain. The next
    // buffer is large enough for the whole text.
    EXPECT_EQ(std::string(guiText.GUI_OK), sixty.substr(0, 39));
    EXPECT_EQ(std::string(guiText.GUI_CONFIGINST_LABEL), sixty);
    EXPECT_STREQ(guiText.GUI_DEVICES_STATUS_MSG, "Konflikt zwischen\n%1 und\n%2.");
    char shown[GUI_MESSAGE_SIZE];
    // The loaded text still has its %1 and %2, and they are filled here at the time of use. The
    // "%s%s" gives the types of the two arguments in order.
    kmf_format_string(shown, sizeof shown, guiText.GUI_DEVICES_STATUS_MSG, "%s%s", "COM1", "COM2");
    EXPECT_STREQ(shown, "Konflikt zwischen\nCOM1 und\nCOM2.");
    EXPECT_STREQ(guiText.GUI_CANCEL, "Cancel") << "a text the fixture lacks keeps its default";
  });
  EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace
