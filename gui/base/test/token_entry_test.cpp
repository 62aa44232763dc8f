// The device editor's small dialogs (name field, prompt, range dialog) and
// the drive token's path forms and volume creation rule.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/drive_token_path.h"
#include "base/token_entry_fields.h"
#include "test_files.h"

namespace {

TEST(TokenEntryFields, NameFieldInsertions) {
  struct Case {
    const char *insertion;
    bool accepted;
  } const cases[] = {
      {"_lp", false}, {"lp_1", true}, {"-x", true}, {"9", true}, {"Z", true}, {" lp", false}, {".", false}, {"", true},
  };
  for (const Case &c : cases) EXPECT_EQ(tokenNameInsertionAccepted(c.insertion), c.accepted) << c.insertion;
}

// Both pointer walks stop at the terminator, so text made only of blanks yields an empty word,
// just as a null pointer does.
TEST(TokenEntryFields, FirstWord) {
  EXPECT_EQ(firstWord("   lp2 second word"), "lp2");
  EXPECT_EQ(firstWord("\tcom3"), "com3");
  EXPECT_EQ(firstWord("    "), "");
  EXPECT_EQ(firstWord(nullptr), "");
}

// The whole insertion has to be consumed: "3g" stops at the g, while " " and "x" give no digits at
// all. "-1" passes here because only the form is tested; the range check refuses a negative bound
// later.
TEST(TokenEntryFields, HexInsertions) {
  struct Case {
    const char *insertion;
    bool accepted;
  } const cases[] = {{"3f8", true}, {"0x3f8", true}, {"-1", true}, {"3g", false}, {" ", false}, {"x", false}};
  for (const Case &c : cases) EXPECT_EQ(hexInsertionAccepted(c.insertion), c.accepted) << c.insertion;
}

// The first row has both bounds too high and expects the lower one to be reported, which fixes the
// order of the checks. "3f0" is within 0 to 7ff but below the lower bound 3f8, so the upper bound
// is refused, while two equal bounds pass. "bffff" is one below the minimum c0000.
TEST(TokenEntryFields, RangeDialogBounds) {
  struct Case {
    uint32_t min, max;
    const char *lower, *upper;
    RangeBounds result;
    const char *text;
  } const cases[] = {
      {0, 0x7ff, "800", "800", RangeBounds::lower_out_of_range, nullptr},
      {0, 0x7ff, "3f8", "3f0", RangeBounds::upper_out_of_range, nullptr},
      {0, 0x7ff, "3f8", "3f8", RangeBounds::ok, "  3f8 -   3f8"},
      {0, 0x7ff, "3f8", "800", RangeBounds::upper_out_of_range, nullptr},
      {0, 0x7ff, "", "3f8", RangeBounds::lower_out_of_range, nullptr},
      {0xc0000, 0xeffff, "bffff", "c7fff", RangeBounds::lower_out_of_range, nullptr},
      {0xc0000, 0xeffff, "c8000", "cffff", RangeBounds::ok, "c8000 - cffff"},
  };
  for (const Case &c : cases) {
    uint32_t lower = 0;
    std::string text;
    EXPECT_EQ(checkRangeDialogBounds(c.min, c.max, c.lower, c.upper, &lower, &text), c.result) << c.lower << " " << c.upper;
    // Rows with a null text expect a refusal, where the function leaves the string unwritten, so
    // there is nothing to compare.
    if (c.text) {
      EXPECT_EQ(text, c.text);
    }
  }
  // A refused upper bound must still leave the accepted lower bound in the output, because the
  // dialog builds its upper label from it.
  uint32_t lower = 0;
  std::string text;
  checkRangeDialogBounds(0, 0x7ff, "3f8", "3f0", &lower, &text);
  EXPECT_EQ(lower, 0x3f8u) << "the accepted lower bound names the upper label";
  EXPECT_EQ(boundLabelText("Lower Bound", 0, 0x7ff, true), "Lower Bound (0 - 7ff)    ");
  EXPECT_EQ(boundLabelText("Upper Bound", 0x3f8, 0x7ff, false), "Upper Bound (3f8 - 7ff)");
}

// The "H/" prefix exists only in the stored name: the field shows the rest of the path and carries
// the prefix as a flag. Both directions are tested, so a path survives the trip from record to
// field and back.
TEST(DriveTokenPath, StoredNameAndFieldText) {
  DriveFieldText rel = driveFieldFromName("H/vol/c.vol");
  EXPECT_EQ(rel.text, "vol/c.vol");
  EXPECT_TRUE(rel.relative);
  DriveFieldText full = driveFieldFromName("/srv/d.vol");
  EXPECT_EQ(full.text, "/srv/d.vol");
  EXPECT_FALSE(full.relative);
  EXPECT_EQ(driveFieldFromName(nullptr).text, "");
  EXPECT_EQ(driveNameFromField("vol/c.vol", true), "H/vol/c.vol");
  EXPECT_EQ(driveNameFromField("/srv/d.vol", false), "/srv/d.vol");
}

TEST(DriveTokenPath, RelativeAndFullConversion) {
  EXPECT_EQ(fullDrivePath("vol/c.vol", "/home/ann"), "/home/ann/vol/c.vol");
  EXPECT_EQ(fullDrivePath("/srv/d.vol", "/home/ann"), "/srv/d.vol");
  // A home directory of "/" must not produce a double slash.
  EXPECT_EQ(fullDrivePath("vol", "/"), "/vol");
  std::string rel;
  // A trailing slash on the home directory makes no difference to the result.
  ASSERT_TRUE(relativeDrivePath("/home/ann/vol/c.vol", "/home/ann/", &rel));
  EXPECT_EQ(rel, "vol/c.vol");
  // This path starts with the same characters as the home directory but belongs to a sibling, so a
  // plain prefix comparison would wrongly accept it.
  EXPECT_FALSE(relativeDrivePath("/home/anna/c.vol", "/home/ann", &rel)) << "only below the home directory";
  EXPECT_FALSE(relativeDrivePath("/srv/d.vol", "/home/ann", &rel));
  // A path that is already relative succeeds and comes back unchanged.
  ASSERT_TRUE(relativeDrivePath("vol/c.vol", "/home/ann", &rel));
  EXPECT_EQ(rel, "vol/c.vol");
}

// Each refused row differs from an allowed one in one respect: no root, an unsaved token, a path
// already taken, a missing parent, a parent that is a plain file, a relative path, a place under
// /dev or an empty path.
TEST(DriveTokenPath, CreateVolumeSensitivity) {
  std::string d = temp_dir("drive-create");
  mkdir((d + "/sub").c_str(), 0755);
  close(open((d + "/exists.vol").c_str(), O_CREAT | O_WRONLY, 0644));
  // The link's target is never made, so a check that follows links would find nothing here and
  // take the name for free. The row for this path expects it to count as taken.
  symlink((d + "/nowhere").c_str(), (d + "/dangling.vol").c_str());
  struct Case {
    bool root, unsaved;
    std::string path;
    bool allowed;
  } const cases[] = {
      {true, false, d + "/new.vol", true},
      {true, false, d + "/sub/new.vol", true},
      {false, false, d + "/new.vol", false},
      {true, true, d + "/new.vol", false},
      {true, false, d + "/exists.vol", false},
      {true, false, d + "/dangling.vol", false},
      {true, false, d + "/missing/new.vol", false},
      {true, false, d + "/exists.vol/new.vol", false},
      {true, false, "vol/c.vol", false},
      {true, false, "/dev/newdisk", false},
      {true, false, "/vexal-new-volume-at-root", true},
      {true, false, "", false},
  };
  for (const Case &c : cases) EXPECT_EQ(driveCreateAllowed(c.root, c.unsaved, c.path), c.allowed) << c.path;
  // remove() takes away the link itself and also the empty directory, which leaves the outer
  // directory empty, as rmdir needs.
  for (const char *name : {"/exists.vol", "/dangling.vol", "/sub"}) remove((d + name).c_str());
  rmdir(d.c_str());
}

}  // namespace
