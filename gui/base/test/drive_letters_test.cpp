// Free drive letters, the CD-ROM start letter and the personal drive's path in
// the configuration being edited.
#include "base/drive_letters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/edited_config.h"
#include "vexalconfig.h"

namespace {

// Checks the search for free drive letters, the CD-ROM start letter taken from an environment
// setting, and the personal drive's path. These functions take no configuration argument but use
// the one given to setEditedConfig, so Drives registers its record while it lives and clears it
// when destroyed. Slot i has letter 'a' + i, and use() marks it as taken by giving it a kind. Keep
// one Drives alive at a time and do not copy it, since config.drives points into its own slots.
struct Drives {
  VexalDriveDef slots[CFG_DRIVES] = {};
  VexalConfig config = {};
  Drives() {
    config.drives = slots;
    for (int i = 0; i < CFG_DRIVES; ++i) slots[i].letter = 'a' + i;
    setEditedConfig(&config);
  }
  ~Drives() { setEditedConfig(nullptr); }
  void use(char letter, int kind = CFG_DRIVE_DIRECTORY, const char *path = nullptr) {
    slots[letter - 'a'].kind = kind;
    slots[letter - 'a'].path = const_cast<char *>(path);
  }
};

TEST(DriveLetters, CdromStartLetterFromTheSetting) {
  struct Case {
    const char *setting;
    char letter;
  };
  // No slot is in use here, so the search returns its start letter itself. "E" and "Z" are
  // accepted, while "c", "B", an empty and an unset setting fall back to N.
  const Case cases[] = {{"c", 'N'}, {"B", 'N'}, {"E", 'E'}, {nullptr, 'N'}, {"Z", 'Z'}, {"", 'N'}};
  Drives d;
  for (const Case &c : cases) {
    if (c.setting) {
      setenv(CDROM_START_SETTING, c.setting, 1);
    } else {
      unsetenv(CDROM_START_SETTING);
    }
    EXPECT_EQ(freeLetterFrom(CDROM_START_FROM, 'z'), c.letter) << (c.setting ? c.setting : "unset");
    // The call above stores the start letter here, so this check has to follow it.
    EXPECT_EQ(cdromStartLetter, c.letter);
  }
  // The environment is shared by the whole process; a leftover setting would change the CD-ROM
  // search in the next test.
  unsetenv(CDROM_START_SETTING);
}

TEST(DriveLetters, FirstAndNextFreeSlot) {
  Drives d;
  d.use('c');
  d.use('d', CFG_DRIVE_CDROM);
  d.use('f', CFG_DRIVE_FLOPPY);
  // C and D are taken, so E is first. The kind of use makes no difference.
  EXPECT_EQ(freeLetterFrom('c', 'z'), 'E');
  EXPECT_EQ(freeLetterFrom('C', 'D'), NO_FREE_LETTER);
  EXPECT_EQ(nextFreeLetterAfter('E', 1, 'c', 'z'), 'G');
  EXPECT_EQ(nextFreeLetterAfter('G', -1, 'c', 'z'), 'E');
  // D and C are taken and the lower bound stops the search there, although A and B are free.
  EXPECT_EQ(nextFreeLetterAfter('E', -1, 'c', 'z'), NO_FREE_LETTER);
  // There is no wrap from Z back to C.
  EXPECT_EQ(nextFreeLetterAfter('Z', 1, 'c', 'z'), NO_FREE_LETTER);
  for (char l = 'a'; l <= 'z'; ++l) d.use(l);
  EXPECT_EQ(freeLetterFrom('a', 'z'), NO_FREE_LETTER);
  EXPECT_EQ(freeLetterFrom(CDROM_START_FROM, 'z'), NO_FREE_LETTER);
  EXPECT_EQ(nextFreeLetterAfter('C', 1, 'c', 'z'), NO_FREE_LETTER);
}

TEST(DriveLetters, PersonalDrivePath) {
  std::string home = getenv("HOME") ? getenv("HOME") : "/";
  setenv("VEXAL_TEST_SHARE", "/srv/share", 1);
  unsetenv("VEXAL_TEST_UNSET");
  struct Case {
    int kind;
    const char *path;
    std::string want;
  };
  const Case cases[] = {
      {CFG_DRIVE_DIRECTORY, "home/dos", home + "/dos"},
      {CFG_DRIVE_DIRECTORY, "HOME/dos/", home + "/dos"},
      {CFG_DRIVE_DIRECTORY, "/", "/"},
      {CFG_DRIVE_DIRECTORY, "/data/dos/", "/data/dos"},
      {CFG_DRIVE_DIRECTORY, "VEXAL_TEST_SHARE/c", "/srv/share/c"},
      {CFG_DRIVE_DIRECTORY, "VEXAL_TEST_UNSET/c", "/"},
      {CFG_DRIVE_DIRECTORY, nullptr, "/"},
      {CFG_DRIVE_TOKEN, "dosc", "/"},
  };
  // The first part of a path without a leading slash names an environment variable, with "home"
  // accepted in lower case. A trailing slash goes, except for "/" itself. An unset variable gives
  // "/" and not "/c".
  for (const Case &c : cases) {
    Drives d;
    d.config.personaldrive = 'h';
    d.use('h', c.kind, c.path);
    const char *got = personalDrivePath();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got, c.want) << (c.path ? c.path : "no path");
  }
  // The last Drives of the loop is gone and its destructor cleared the configuration.
  EXPECT_STREQ(personalDrivePath(), "/") << "no configuration";
}

}  // namespace
