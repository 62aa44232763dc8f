// Committing the editor's tokens to the database in the admin directory of
// the isolated tree: the fields read back, written, and read again by the
// reader; the token buttons by flags.
#include <gtest/gtest.h>

#include <string>

#include "adm_writer_support.h"
#include "base/token_fields.h"
#include "base/token_records.h"

using namespace admtest;

namespace {

// Takes editor fields through the whole way to the database and back: they are turned into a
// record, committed under a class and name, and read again by the reader for comparison. The flags
// of a token decide what a commit does, from adding or changing to deleting or nothing at all. Two
// further tests need no database and check the buttons and help topics that follow from a token's
// state.
const char kTokens[] =
    "$PRINTER\n"
    "laser:laser.prt:Laser printer\n"
    "$COM1\n"
    "$COM2\n"
    "$CUSTOM\n"
    "$DOSDRIVE\n"
    "$MOUSE\n"
    "$EMS\n";
const char kLaser[] = "attachtype=spooler\nfailureaction=warn\nprintercommand=lp -d laser\n";

class Commit : public ::testing::Test {
 protected:
  // Runs before each test of the fixture, so a token changed or deleted in one test is back for
  // the next.
  void SetUp() override { installDatabase(kTokens, {{"laser.prt", kLaser}}); }
};

// The returned Record takes over the stored info. A failed check does not stop the test here, so
// callers assert that the record is set before using it.
Record stored(const TokenFields &fields) {
  StoredFields s = storeTokenFields(fields);
  EXPECT_EQ(s.check, FieldsCheck::ok);
  return Record(s.info);
}

TEST_F(Commit, CustomDirectTokenWithRemapsReadsBack) {
  TokenFields f = {};
  f.devclass = ADM_CLASS_CUSTOM;
  f.attachtype = ADM_ATTACH_DIRECT;
  f.failureaction = ADM_FAILURE_ABORT;
  // Main and remap lists are kept per kind and matched by position: virtual IRQ 5 goes to physical
  // 10, and ports 300 to 31f to 340 to 35f.
  f.main[KIND_IRQ] = {"5"};
  f.remap[KIND_IRQ] = {"10"};
  f.main[KIND_IOPORT] = {"  300 -   31f"};
  f.remap[KIND_IOPORT] = {"  340 -   35f"};
  Record record = stored(f);
  ASSERT_TRUE(record);
  ASSERT_EQ(commitToken(TOKEN_NEW, ADM_CLASS_CUSTOM, "card", "", record.get()), 0);
  EXPECT_TRUE(tokenReadsBack(ADM_CLASS_CUSTOM, "card", *record));
  char *description = VexalAdminGetTokenDesc(ADM_CLASS_CUSTOM, "card");
  ASSERT_NE(description, nullptr);
  EXPECT_STREQ(description, "card") << "an empty description becomes the name";
  // The reader hands out the description as heap memory that the caller frees.
  free(description);

  devInfo *read = VexalAdminGetTokenInfo(ADM_CLASS_CUSTOM, "card");
  ASSERT_NE(read, nullptr);
  TokenFields back = tokenFieldsOf(read, "card");
  // The info can be freed before the comparisons because the lists in back hold strings of their
  // own.
  VexalAdminFreeDevInfo(read);
  EXPECT_EQ(back.main[KIND_IRQ], f.main[KIND_IRQ]);
  EXPECT_EQ(back.remap[KIND_IRQ], f.remap[KIND_IRQ]);
  EXPECT_EQ(back.remap[KIND_IOPORT], f.remap[KIND_IOPORT]);
}

TEST_F(Commit, ModifyDeleteAndNamesTheWriterRefuses) {
  TokenFields f = {};
  f.devclass = ADM_CLASS_PRINTER;
  f.attachtype = ADM_ATTACH_SPOOLER;
  f.printercommand = "exec lpr";
  Record record = stored(f);
  ASSERT_TRUE(record);
  // The record is only lent to the commit, so the same one serves the read-back and the two
  // refused commits below.
  EXPECT_EQ(commitToken(TOKEN_MODIFIED, ADM_CLASS_PRINTER, "laser", "Laser printer", record.get()), 0);
  EXPECT_TRUE(tokenReadsBack(ADM_CLASS_PRINTER, "laser", *record));
  // Adding a token under a name in use is refused, even though modifying that same token has just
  // succeeded.
  EXPECT_EQ(commitToken(TOKEN_NEW, ADM_CLASS_PRINTER, "laser", "again", record.get()), ADM_TOKEN_EXISTS);
  EXPECT_EQ(commitToken(TOKEN_NEW, ADM_CLASS_PRINTER, "lp_1", "pasted", record.get()), ADM_BAD_TOKEN)
      << "a name the field took as one paste";

  // A snapshot of the token file. The commit below must report success without altering it, since
  // a token both new and deleted has nothing stored to remove.
  std::string tokens = adminFile("tokens");
  EXPECT_EQ(commitToken(TOKEN_NEW | TOKEN_DELETED, ADM_CLASS_PRINTER, "never", nullptr, nullptr), 0);
  EXPECT_EQ(adminFile("tokens"), tokens) << "a token never saved leaves the database";
  // Deleting needs just the class and the name, so description and record may be null.
  EXPECT_EQ(commitToken(TOKEN_DELETED, ADM_CLASS_PRINTER, "laser", nullptr, nullptr), 0);
  EXPECT_EQ(VexalAdminTokenExists(ADM_CLASS_PRINTER, "laser"), 0);
}

// Without root every button is off, even for a modified token. For root, a new or modified token
// has them all on, while an untouched one and one merely deleted each have two off. Deleted and
// modified together leave one off.
TEST(TokenButtons, ByRootAndFlags) {
  struct Case {
    bool root;
    int flags;
    TokenButtons buttons;
  } const cases[] = {
      {false, TOKEN_MODIFIED, {false, false, false, false, false}},
      {true, 0, {true, true, false, false, true}},
      {true, TOKEN_MODIFIED, {true, true, true, true, true}},
      {true, TOKEN_NEW, {true, true, true, true, true}},
      {true, TOKEN_DELETED, {true, false, true, true, false}},
      {true, TOKEN_DELETED | TOKEN_MODIFIED, {true, true, true, true, false}},
  };
  for (const Case &c : cases) {
    TokenButtons b = tokenButtons(c.root, c.flags);
    EXPECT_EQ(b.newToken, c.buttons.newToken) << c.flags;
    EXPECT_EQ(b.remove, c.buttons.remove) << c.flags;
    EXPECT_EQ(b.undo, c.buttons.undo) << c.flags;
    EXPECT_EQ(b.save, c.buttons.save) << c.flags;
    EXPECT_EQ(b.saveAs, c.buttons.saveAs) << c.flags;
  }
}

TEST(TokenHelp, TopicByClassAndAttachType) {
  struct Case {
    int devclass;
    // Whether an attach type is shown at all. Without one, a DOS drive still has its topic 24, but
    // a printer and COM1 get 0, because their topic depends on the type: 26 for a spooled printer,
    // 25 for a direct one.
    bool shown;
    int attachtype;
    int topic;
  } const cases[] = {
      {ADM_CLASS_COM1, true, ADM_ATTACH_VPIPPI, 21},   {ADM_CLASS_COM2, true, ADM_ATTACH_DIRECT, 22},
      {ADM_CLASS_CUSTOM, true, ADM_ATTACH_VPIPPI, 15}, {ADM_CLASS_CUSTOM, true, ADM_ATTACH_DIRECT, 23},
      {ADM_CLASS_DOSDRIVE, true, ADM_ATTACH_DRIVE, 24}, {ADM_CLASS_DOSDRIVE, false, 0, 24},
      {ADM_CLASS_PRINTER, true, ADM_ATTACH_SPOOLER, 26}, {ADM_CLASS_PRINTER, true, ADM_ATTACH_DIRECT, 25},
      {ADM_CLASS_PRINTER, false, 0, 0},                 {ADM_CLASS_COM1, false, 0, 0},
      {ADM_CLASS_MOUSE, true, ADM_ATTACH_DIRECT, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(tokenHelpTopic(c.devclass, c.shown, c.attachtype), c.topic) << c.devclass << " " << c.attachtype;
}

}  // namespace
