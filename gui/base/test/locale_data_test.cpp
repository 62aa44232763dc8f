// The locale data reader, the defaults file's preselection values and its
// rewrite of the four national settings.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/locale_data.h"
#include "base/locale_defaults.h"
#include "test_files.h"

namespace {

// Checks the two files behind the choice of a locale: the table of locales and the defaults file
// with its four national settings. Tests write small inputs with writeFile, which has closed the
// file by the time it returns, and read them back through the functions under test. A bad table
// line is skipped and counted while the rest still loads; a bad value makes a save fail and leaves
// the file as it was. The last test reads the shipped table and looks for the table files its
// numbers name.
std::string writeFile(const std::string &dir, const char *name, const std::string &text) {
  std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

TEST(LocaleData, ReadsOneRecordPerDataLine) {
  std::string dir = temp_dir("locale-data");
  std::string path = writeFile(dir, "localedata",
                               "# name country codepages codeset keyboards\n"
                               "None 0 0 0 0 0\n"
                               "Germany 49 850 437 1252 1 gr\n"
                               "#\n"
                               "\n"
                               "Many_Keyboards 41 850 437 1252 5 sf sg fr:id/xx be it\n"
                               "Czech_Republic 42 852 850 1250 2 cz cz243");  // no newline at the end
  std::vector<localeRecord> table;
  // Starts at -1 so that the 0 expected below must have been written by the reader.
  int skipped = -1;
  ASSERT_EQ(readLocaleData(path.c_str(), &table, &skipped), 0);
  EXPECT_EQ(skipped, 0);
  // The seven lines hold two comment lines and a blank one, which give no record and do not count
  // as skipped.
  ASSERT_EQ(table.size(), 4u);
  EXPECT_STREQ(table[0].name, "None");
  EXPECT_EQ(table[0].num, 0);
  EXPECT_EQ(table[1].country, 49);
  EXPECT_EQ(table[1].codepage, 850);
  EXPECT_EQ(table[1].second_codepage, 437);
  EXPECT_EQ(table[1].win_codeset, 1252);
  EXPECT_STREQ(table[1].keyboards[0], "gr");
  // Underscores in the file stand for blanks in the name, since blanks separate the fields.
  EXPECT_STREQ(table[2].name, "Many Keyboards");
  EXPECT_EQ(table[2].num, 3) << "five keyboards are cut to three";
  EXPECT_STREQ(table[2].keyboards[2], "fr:id/xx");
  EXPECT_STREQ(table[3].name, "Czech Republic");
  EXPECT_STREQ(table[3].keyboards[1], "cz243");
  // A file that cannot be opened fails the call, and the skipped count may be null.
  EXPECT_EQ(readLocaleData((dir + "/missing").c_str(), &table, nullptr), -1);
}

TEST(LocaleData, LinesThatBreakTheSlotsOrForms) {
  struct Case {
    const char *line;
    const char *why;
  } cases[] = {
      {"A_Name_Of_Twenty_Eight_Chars 1 437 850 1252 1 us", "longer than 27"},
      {"Land x49 850 437 1252 1 gr", "country"},
      {"Land 49 85000 437 1252 1 gr", "code page"},
      {"Land 49 850 437 -1252 1 gr", "code set"},
      {"Land 49 850 437 1252 1 keyboard10", "keyboard name"},
      {"Land 49 850 437 1252 1 g;r", "keyboard name"},
      {"Land 49 850 437 1252 2 gr", "does not match"},
      {"Land 49 850 437", "six fields"},
  };
  // A line breaks one rule and the reason must name it: "keyboard10" has ten characters where nine
  // fit, and a count of 2 with one name does not match. Comparing a part of the reason leaves its
  // wording free.
  for (const Case &c : cases) {
    localeRecord r;
    std::string why;
    EXPECT_EQ(parseLocaleLine(c.line, &r, &why), -1) << c.line;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.line << ": " << why;
  }
  localeRecord r;
  std::string why;
  std::string longest = "Land 49 850 437 1252 1 " + std::string(9, 'k');
  // Nine characters is the longest keyboard name. A result of 1 means that the line gave a record.
  EXPECT_EQ(parseLocaleLine(longest, &r, &why), 1);
  EXPECT_EQ(parseLocaleLine("Land 49 850 437 1252 1 " + std::string(240, 'k'), &r, &why), -1);
  // 27 characters is the longest name, and a keyboard count of 0 with no names after it is
  // accepted.
  EXPECT_EQ(parseLocaleLine("A_Name_Of_Twenty_Seven_Char 1 437 850 1252 0", &r, &why), 1);
  EXPECT_STREQ(r.name, "A Name Of Twenty Seven Char");

  std::string dir = temp_dir("locale-data");
  std::string path = writeFile(dir, "localedata", "None 0 0 0 0 0\nA_Name_Of_Twenty_Eight_Chars 1 437 850 1252 1 us\n"
                                                  "USA 1 437 850 1252 1 us\n");
  std::vector<localeRecord> table;
  int skipped = 0;
  ASSERT_EQ(readLocaleData(path.c_str(), &table, &skipped), 0);
  EXPECT_EQ(skipped, 1);
  ASSERT_EQ(table.size(), 2u) << "the over-long name is skipped, never cut into a record";
  EXPECT_STREQ(table[1].name, "USA");
}

TEST(LocaleDefaults, PreselectionReadsNameValueLines) {
  std::string dir = temp_dir("locale-defaults");
  std::string path = writeFile(dir, "vexal",
                               "# KEYB=xx in a comment\n"
                               "MY_CODEPAGE=pc437\n"
                               "COUNTRY=49\n"
                               "KEYB=gr\n"
                               "CODEPAGE=\"pc850\"\n"
                               "WIN_CODESET=p\n"
                               "COUNTRY=1\n");
  LocaleDefaults d;
  ASSERT_TRUE(readLocaleDefaults(path.c_str(), &d));
  // COUNTRY=1 at the end is ignored in favour of the earlier 49.
  EXPECT_EQ(d.country, 49) << "the first line of a name counts";
  EXPECT_EQ(d.keyboard, "gr");
  // 850 and not 437: MY_CODEPAGE comes first in the file but must not match as CODEPAGE. The
  // quotes around the value are taken off before "pc" is.
  EXPECT_EQ(d.codepage, 850);
  EXPECT_EQ(d.win_codeset, 0) << "a value shorter than \"pc\" is no number";
  path = writeFile(dir, "vexal2", "CODEPAGE=850\nWIN_CODESET=pc1250\nKEYB=\n");
  ASSERT_TRUE(readLocaleDefaults(path.c_str(), &d));
  EXPECT_EQ(d.codepage, 850) << "\"pc\" is stripped only where it is there";
  EXPECT_EQ(d.win_codeset, 1250);
  // d still held 49 and "gr" from the first file, so 0 here and "" below show that a read clears
  // old values.
  EXPECT_EQ(d.country, 0);
  EXPECT_EQ(d.keyboard, "");
  EXPECT_FALSE(readLocaleDefaults((dir + "/missing").c_str(), &d));
}

TEST(LocaleDefaults, ValuesAreChecked) {
  EXPECT_TRUE(localeValuesValid({"49", "gr", "pc850", "pc1252"}));
  // Empty values are valid; they stand for settings without a value.
  EXPECT_TRUE(localeValuesValid({"", "", "", ""}));
  // "fr:id/1.2" has exactly nine characters, and code pages may have one to four digits.
  EXPECT_TRUE(localeValuesValid({"1", "fr:id/1.2", "pc1", "pc9999"}));
  // A set has one bad value: a letter in the country, a blank or ";" in the keyboard, ten
  // characters, a missing "pc", or five digits. The reader takes a code page without "pc", but a
  // value to be saved needs it.
  for (LocaleValues bad : std::vector<LocaleValues>{{"4a", "gr", "pc850", "pc1252"},
                                                     {"49", "g r", "pc850", "pc1252"},
                                                     {"49", "keyboard10", "pc850", "pc1252"},
                                                     {"49", "gr", "850", "pc1252"},
                                                     {"49", "gr", "pc850", "pc12520"},
                                                     {"49", "gr;rm", "pc850", "pc1252"}})
    EXPECT_FALSE(localeValuesValid(bad)) << bad.country << " " << bad.keyboard << " " << bad.codepage;
}

TEST(LocaleDefaults, RewriteChangesOnlyTheFourLines) {
  LocaleValues v{"49", "gr", "pc850", "pc1252"};
  struct Case {
    const char *before, *after;
  } cases[] = {
      {"# KEYB and CODEPAGE set the keyboard\nCOUNTRY=1\nKEYB=us\nCODEPAGE=pc437\nWIN_CODESET=pc1250\n"
       "MY_CODEPAGE=pc437\nKEYBOARD=x\n",
       "# KEYB and CODEPAGE set the keyboard\nCOUNTRY=49\nKEYB=gr\nCODEPAGE=pc850\nWIN_CODESET=pc1252\n"
       "MY_CODEPAGE=pc437\nKEYBOARD=x\n"},
      {"COUNTRY=1\nOTHER=x", "COUNTRY=49\nOTHER=x\nKEYB=gr\nCODEPAGE=pc850\nWIN_CODESET=pc1252\n"},
      {"", "COUNTRY=49\nKEYB=gr\nCODEPAGE=pc850\nWIN_CODESET=pc1252\n"},
      {"KEYB=us\r\nCOUNTRY =1\n", "KEYB=gr\r\nCOUNTRY =1\nCOUNTRY=49\nCODEPAGE=pc850\nWIN_CODESET=pc1252\n"},
  };
  // Lines that exist are changed in place, and missing ones are added at the end in a fixed order.
  // A last line without a newline gets one first, so "OTHER=x" does not run into "KEYB=gr". A
  // line's "\r" is kept. "COUNTRY =1" does not count as the setting because of the blank, so a new
  // COUNTRY line is added.
  for (const Case &c : cases) EXPECT_EQ(rewriteLocaleDefaults(c.before, v), c.after) << c.before;
  // Empty values empty the lines but do not remove them.
  EXPECT_EQ(rewriteLocaleDefaults("COUNTRY=49\nKEYB=gr\nCODEPAGE=pc850\nWIN_CODESET=pc1252\n", LocaleValues()),
            "COUNTRY=\nKEYB=\nCODEPAGE=\nWIN_CODESET=\n");
}

TEST(LocaleDefaults, SaveKeepsModeAndOwnerAndReplacesAtomically) {
  std::string dir = temp_dir("locale-save");
  std::string path = writeFile(dir, "vexal", "A=1\nCOUNTRY=1\n");
  // 0640 differs from the 0644 of a new file, so a replacement that lost the old mode would be
  // noticed.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  ASSERT_EQ(chown(path.c_str(), getuid(), getgid()), 0);
  ASSERT_EQ(saveLocaleDefaults(path.c_str(), {"49", "gr", "pc850", "pc1252"}), 0);
  EXPECT_EQ(read_file(path), "A=1\nCOUNTRY=49\nKEYB=gr\nCODEPAGE=pc850\nWIN_CODESET=pc1252\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask leaves the permission bits and drops the file type that st_mode also holds.
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  std::string fresh = dir + "/new";
  ASSERT_EQ(saveLocaleDefaults(fresh.c_str(), {}), 0);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "a file that was not there gets 0644";
  EXPECT_EQ(st.st_uid, 0u);

  // A newline inside a value would add a second COUNTRY line to the file. The value is refused
  // with EINVAL, and the read below shows the old content in place.
  EXPECT_EQ(saveLocaleDefaults(path.c_str(), {"49", "gr\nCOUNTRY=1", "pc850", "pc1252"}), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(read_file(path), "A=1\nCOUNTRY=49\nKEYB=gr\nCODEPAGE=pc850\nWIN_CODESET=pc1252\n");
  std::string gone = dir + "/no/such/vexal";
  EXPECT_EQ(saveLocaleDefaults(gone.c_str(), {}), -1) << "no directory to write the new file in";
}

}  // namespace

namespace {

// The shipped locale data: every line a locale or a comment, every code page
// and code set one with a shipped table.
TEST(LocaleData, ShippedFileNamesOnlyShippedTables) {
  std::vector<localeRecord> table;
  int skipped = -1;
  ASSERT_EQ(readLocaleData(SHIPPED_LOCALEDATA, &table, &skipped), 0);
  EXPECT_EQ(skipped, 0);
  // With record 0 alone the loop below would check nothing and still pass.
  ASSERT_GT(table.size(), 1u);
  EXPECT_EQ(table[0].country, 0) << "record 0 stands for no locale";
  EXPECT_EQ(table[0].num, 0);
  // Record 0 is left out, as it has no keyboard and would fail the check for at least one.
  for (size_t i = 1; i < table.size(); ++i) {
    const localeRecord &r = table[i];
    EXPECT_GE(r.num, 1) << r.name;
    for (int number : {r.codepage, r.second_codepage, r.win_codeset}) {
      // A number maps straight to a file name: 850 is looked up as pc850.kcs.
      std::string kcs = std::string(KCS_BUILD_DIR) + "/pc" + std::to_string(number) + ".kcs";
      EXPECT_EQ(access(kcs.c_str(), R_OK), 0) << r.name << ": " << kcs;
    }
  }
}

}  // namespace
