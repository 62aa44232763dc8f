// The Drives panel's list items, the volume path of a DOS drive token and the
// home-relative paths.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "base/drive_items.h"
#include "base/home_path.h"
#include "vxlenv.h"

namespace {

// Checks the line shown for a drive slot, which slots are left out, and how home-relative and
// token paths become full paths. The words and the token's view are passed in, so the expected
// lines do not depend on loaded texts. driveListed decides first whether a slot has a line at all,
// then driveListItem builds it. The path tests read the home directory from the library, so they
// hold for whichever user runs them.
const DriveItemWords kWords = {"Linux", "DOS", "CD", "(unavail)", "%1 (Undefined device token)"};

TEST(DriveItems, EveryKindOfSlot) {
  struct Case {
    char letter;
    int kind;
    const char *path;
    // The token's title and whether it is unavailable. With a null title the slot's own token name
    // goes into the "undefined" text, as for "ghost".
    DriveTokenView token;
    const char *item;
  };
  const Case cases[] = {
      {'a', CFG_DRIVE_FLOPPY, "/dev/fd0", {}, "A:         FLOPPY"},
      {'c', CFG_DRIVE_DIRECTORY, "HOME/dosc/", {}, "C:   Linux $HOME/dosc/"},
      {'d', CFG_DRIVE_DIRECTORY, "/usr/vexal/dos/", {}, "D:   Linux /usr/vexal/dos/"},
      {'f', CFG_DRIVE_DIRECTORY, "tmp/x", {}, "F:   Linux $tmp/x"},
      {'g', CFG_DRIVE_DIRECTORY, nullptr, {}, "G:   Linux "},
      {'e', CFG_DRIVE_CDROM, "/dev/cdrom", {}, "E:   CD    /dev/cdrom"},
      {'h', CFG_DRIVE_CDROM, nullptr, {}, "H:   CD    "},
      {'j', CFG_DRIVE_TOKEN, "netshare", {"Shared drive", false}, "J:   DOS   Shared drive"},
      {'l', CFG_DRIVE_TOKEN, "rootdisk", {"Administrator disk", true}, "L:   DOS   Administrator disk (unavail)"},
      {'k', CFG_DRIVE_TOKEN, "ghost", {nullptr, false}, "K:   DOS   ghost (Undefined device token)"},
  };
  // "Linux" is the longest type word, so paths start at column 2 + 3 + 5 + 1 = 11, and FLOPPY
  // stands there too after a blank type. A directory path without a leading slash gets a "$", and
  // a null path leaves the column empty.
  for (const Case &c : cases) {
    VexalDriveDef slot = {c.kind, 0, 0, const_cast<char *>(c.path), c.letter};
    ASSERT_TRUE(driveListed(slot)) << c.item;
    EXPECT_EQ(driveListItem(c.letter, slot, kWords, c.token), c.item);
  }
  VexalDriveDef empty = {CFG_DRIVE_NONE, 0, 0, nullptr, 'b'};
  VexalDriveDef no_token = {CFG_DRIVE_TOKEN, 0, 0, nullptr, 'm'};
  EXPECT_FALSE(driveListed(empty));
  EXPECT_FALSE(driveListed(no_token)) << "a DOS drive slot without a token is left out";
}

TEST(DriveItems, TypeWordsPaddedToTheLongestOfTheThree) {
  const DriveItemWords words = {"Unix", "DOS-Laufwerk", "CD", "(x)", "%1?"};
  VexalDriveDef slot = {CFG_DRIVE_CDROM, 0, 0, const_cast<char *>("/dev/cdrom"), 'e'};
  // "DOS-Laufwerk" has 12 characters, so "CD" is followed by 10 blanks of padding and the one
  // separating blank.
  EXPECT_EQ(driveListItem('e', slot, words, {}), "E:   CD           /dev/cdrom");
}

TEST(HomePaths, ExpandHomePathAndTheVolumeOfADriveToken) {
  std::string home = get_env_HOME();  // kept by the library from its first use
  // A home of "/" already ends in a slash; adding another would give "//vol/c.vol".
  if (home != "/") home += "/";
  EXPECT_EQ(expandHomePath("H/vol/c.vol"), home + "vol/c.vol");
  EXPECT_EQ(expandHomePath("/tmp/x"), "/tmp/x");
  EXPECT_EQ(expandHomePath("Hvol/c.vol"), home + "Hvol/c.vol") << "only a leading H/ is dropped";
  EXPECT_EQ(expandHomePath("vol/c.vol"), home + "vol/c.vol");
  // The text from the comma on is dropped, and the rest expands as in the lines above.
  EXPECT_EQ(driveVolumePath("H/vol/c.vol,r"), home + "vol/c.vol");
  EXPECT_EQ(driveVolumePath("/srv/share.vol"), "/srv/share.vol");
  EXPECT_EQ(driveVolumePath("/x,"), "/x,") << "only a comma before the last character cuts";
}

}  // namespace
