// Code-set library: loading, conversion both ways, translation, error codes,
// counters and case; the shipped tables against the iconv command.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kcs.h"
#include "kcs_fixture.h"

namespace {

// ---- Shipped tables against iconv ----

struct Shipped {
  // The name the library loads the table by; charset is the name iconv knows it by.
  std::string table;
  std::string charset;
};

// Splits a list of the form "a=b,c=d". An item without '=' serves as both names: find gives npos,
// and npos + 1 wraps round to 0.
std::vector<Shipped> shipped_tables() {
  std::vector<Shipped> list;
  std::stringstream all(KCS_TABLE_LIST);
  std::string item;
  while (std::getline(all, item, ',')) {
    size_t eq = item.find('=');
    list.push_back({item.substr(0, eq), item.substr(eq + 1)});
  }
  return list;
}

struct IconvRun {
  // True when the command exited with 0; out holds whatever it wrote, even when it failed.
  bool ok;
  std::string out;
};

// Runs the iconv command on `input` in the C locale.
IconvRun run_iconv(const TempDir &dir, const std::string &from, const std::string &to,
                   const std::string &input, const char *options = "") {
  std::string in = dir.path + "/in", out = dir.path + "/out";
  // The temporary stream closes at the end of this statement, so the command finds the complete
  // input.
  std::ofstream(in, std::ios::binary) << input;
  // Transliteration can depend on the locale, so a fixed one keeps the reference output the same
  // on every machine.
  std::string cmd = "LC_ALL=C iconv " + std::string(options) + " -f " + from + " -t " + to + " " +
                    in + " >" + out + " 2>/dev/null";
  int status = system(cmd.c_str());
  std::ifstream result(out, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(result)), std::istreambuf_iterator<char>());
  return {WIFEXITED(status) && WEXITSTATUS(status) == 0, text};
}

kcsTable *load_shipped(const std::string &name) {
  // KCSPATH would take the place of the build directory passed as the default path.
  unsetenv("KCSPATH");
  kcsTable *t = kcs_get_table(name.c_str(), KCS_BUILD_DIR);
  EXPECT_NE(t, nullptr) << name << " kcs_errno " << kcs_errno;
  return t;
}

class ShippedTable : public ::testing::TestWithParam<Shipped> {};

// Every byte converts in as iconv converts it to UCS-2, or fails where iconv
// fails; every character read comes back out as the same byte, exactly.
TEST_P(ShippedTable, AllBytesMatchIconvAndRoundTrip) {
  const Shipped &s = GetParam();
  TempDir dir;
  kcsTable *t = load_shipped(s.table);
  ASSERT_NE(t, nullptr);
  // The same table on both sides lets one character go in and come back out.
  ASSERT_EQ(kcs_set_tables(t, t), 0);
  kcs_set_options(0, 0, 1);
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(testing::Message() << s.table << " byte 0x" << std::hex << b);
    // One run for each byte, so that an invalid byte cannot affect the result of another.
    IconvRun oracle = run_iconv(dir, s.charset, "UCS-2LE", std::string(1, static_cast<char>(b)));
    uint8_t byte = static_cast<uint8_t>(b);
    uint16_t ch = 0;
    // Cleared so that an error left by an earlier byte cannot satisfy the check below.
    kcs_errno = 0;
    int n = kcs_convert_in(&ch, 1, &byte, 1);
    if (!oracle.ok) {
      EXPECT_EQ(n, -1);
      EXPECT_EQ(kcs_errno, KCS_EBADTABLE);
      continue;
    }
    ASSERT_EQ(oracle.out.size(), 2u);
    // UCS-2LE puts the low byte first: 41 00 is 0x0041. The casts stop bytes of 0x80 and above
    // from being sign-extended.
    uint16_t expected = static_cast<uint8_t>(oracle.out[0]) | static_cast<uint8_t>(oracle.out[1]) << 8;
    ASSERT_EQ(n, 1);
    EXPECT_EQ(ch, expected);
    uint8_t back[2] = {0, 0};
    // The count must be exactly 1 afterwards, so a merely similar match that happens to give the
    // right byte still fails.
    kcs_exact_translations = 0;
    EXPECT_EQ(kcs_convert_out(back, 1, &ch, 1), 1);
    EXPECT_EQ(back[0], byte);
    EXPECT_EQ(kcs_exact_translations, 1);
  }
  EXPECT_EQ(kcs_release_table(t), 0);
}

// Translating each byte of one set to another gives what iconv gives with
// transliteration: exact bytes, best single bytes, multi-byte replacements and
// '?' for the rest.
TEST_P(ShippedTable, TranslationToEveryOtherTableMatchesIconvTranslit) {
  const Shipped &from = GetParam();
  TempDir dir;
  kcsTable *in = load_shipped(from.table);
  ASSERT_NE(in, nullptr);
  std::string input;
  // Each byte gets its own line, so an output of any length, even none, can be matched to its
  // byte. The newline itself is the separator and cannot be tested this way.
  for (int b = 0; b < 256; ++b)
    if (b != '\n') input += std::string(1, static_cast<char>(b)) + "\n";
  for (const Shipped &to : shipped_tables()) {
    if (to.table == from.table) continue;
    SCOPED_TRACE(from.table + " to " + to.table);
    kcsTable *out = load_shipped(to.table);
    ASSERT_NE(out, nullptr);
    // The output table comes first, the input table second.
    ASSERT_EQ(kcs_set_tables(out, in), 0);
    kcs_set_options(0, 0, 1);
    // -c drops bytes that the source set lacks, leaving their lines empty.
    IconvRun oracle = run_iconv(dir, from.charset, to.charset + "//TRANSLIT", input, "-c");
    std::stringstream lines(oracle.out);
    std::string expected;
    for (int b = 0; b < 256; ++b) {
      // Must skip the same byte as the loop that built the input, or every later line would be
      // compared with the wrong byte.
      if (b == '\n') continue;
      ASSERT_TRUE(std::getline(lines, expected)) << "iconv output ends before byte " << b;
      char byte = static_cast<char>(b);
      char got[16];
      int n = kcs_translate_bytes(got, sizeof got, &byte, 1);
      // An empty line means that iconv dropped the byte as invalid in the source set, so the
      // library has to refuse it.
      if (expected.empty()) {
        EXPECT_EQ(n, -1) << "byte 0x" << std::hex << b;
        EXPECT_EQ(kcs_errno, KCS_EBADTABLE);
      } else {
        ASSERT_GT(n, 0) << "byte 0x" << std::hex << b << " kcs_errno " << kcs_errno;
        EXPECT_EQ(std::string(got, n), expected) << "byte 0x" << std::hex << b;
      }
    }
    EXPECT_EQ(kcs_release_table(out), 0);
  }
  EXPECT_EQ(kcs_release_table(in), 0);
}

INSTANTIATE_TEST_SUITE_P(Tables, ShippedTable, ::testing::ValuesIn(shipped_tables()),
                         [](const testing::TestParamInfo<Shipped> &info) {
                           std::string name;
                           // Test names may not contain characters such as '-', so 8859-15 becomes
                           // 8859_15. Table names must still differ after this.
                           for (char c : info.param.table) name += isalnum(c) ? c : '_';
                           return name;
                         });

// Every code set that the locale table names ships as a table.
TEST(LocaleCodesetFile, NamesOnlyShippedTables) {
  std::set<std::string> shipped;
  for (const Shipped &s : shipped_tables()) shipped.insert(s.table);
  std::ifstream file(KCS_LOCALE_CODESET);
  ASSERT_TRUE(file.good());
  std::string line;
  int entries = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::stringstream words(line);
    std::string locale, codeset;
    // The first two words are the locale and the code set; anything after them on the line is
    // ignored.
    ASSERT_TRUE(words >> locale >> codeset) << line;
    EXPECT_TRUE(shipped.count(codeset)) << line;
    ++entries;
  }
  // Without this, a file holding nothing but comments would pass with nothing checked.
  EXPECT_GT(entries, 0);
}

// ---- A small hand-made table with every kind of sub-table ----

std::vector<uint8_t> entries(std::initializer_list<std::pair<uint8_t, uint8_t>> list) {
  // Lays out narrow output entries as the file has them, two bytes each: flags, then the byte.
  std::vector<uint8_t> v;
  for (auto [flags, byte] : list) {
    v.push_back(flags);
    v.push_back(byte);
  }
  return v;
}

// Entries with flags 0, which count as exact, all giving the same byte. Distinct letters show in
// the results which sub-table answered.
std::vector<uint8_t> repeated(int count, uint8_t byte) {
  std::vector<uint8_t> v;
  for (int i = 0; i < count; ++i) {
    v.push_back(0);
    v.push_back(byte);
  }
  return v;
}

// The table that the MiniTable and loading tests share. Its ranges, offsets and gaps are what the
// case tables below rely on, so a change here has to be carried over to their expected values.
FixtureTable mini_table() {
  FixtureTable t;
  std::vector<uint16_t> ascii;
  for (int c = 0x20; c <= 0x7e; ++c) ascii.push_back(c);
  // In order: one-byte table, two-byte table, pair list, one-byte and two-byte arithmetic. The
  // two-byte table runs row by row, two columns to a row: 82 40 is the third entry, 0x3002.
  // Arithmetic adds the offset to the input: 0xa1 + 0x0360 = 0x0401, and 0x9012 - 0x4000 = 0x5012.
  t.inputs = {
      {0, 0x20, 0x7e, 0, 0, 0, ascii, {}},
      {KCS_IN_TWO_BYTE, 0x81, 0x82, 0x40, 0x41, 0, {0x3000, 0x3001, 0x3002, 0x3003}, {}},
      {KCS_IN_PAIRS, 0x83, 0x83, 0, 0, 0, {}, {{0x50, 0, 0x4e00}, {0x51, 0, 0x4e01}}},
      {KCS_IN_ARITH, 0xa0, 0xbf, 0, 0, 0x0360, {}, {}},
      {KCS_IN_ARITH | KCS_IN_TWO_BYTE, 0x90, 0x90, 0x00, 0xff, -0x4000, {}, {}},
  };
  std::vector<uint8_t> ascii_out;
  for (int c = 0x20; c <= 0x7e; ++c) {
    ascii_out.push_back(0);
    ascii_out.push_back(c);
  }
  // The arithmetic ranges reverse the input ones: 0x5012 + 0x4000 = 0x9012, and 0x0401 + 0xa0 ends
  // in the byte 0xa1. Wide entries take four bytes: flags, a single byte, then the two bytes used
  // with KCS_ENTRY_PAIR. 0x00e0-0x00e4 also lies within the later half-row ranges, and the tests
  // expect the sub-table listed first to answer. The 17 'W' entries stand for 0x0280-0x0290, the
  // 81 'L' entries for 0x0100-0x0150.
  t.outputs = {
      {0, 0x0020, 0x007e, 0, ascii_out},
      {KCS_OUT_ARITH, 0x0400, 0x041f, 0xa0, {}},
      {KCS_OUT_ARITH | KCS_OUT_TWO_BYTES, 0x5000, 0x50ff, 0x4000, {}},
      {KCS_OUT_WIDE, 0x3000, 0x3003, 0,
       {KCS_ENTRY_PAIR, '?', 0x81, 0x40, 0, 'x', 0, 0, KCS_ENTRY_INEXACT, 'y', 0, 0,
        KCS_ENTRY_INEXACT | KCS_ENTRY_MULTI, 'z', 0, 0}},
      {0, 0x00e0, 0x00e4, 0,
       entries({{KCS_ENTRY_INEXACT, 'a'},
                {KCS_ENTRY_INEXACT | KCS_ENTRY_MULTI, '#'},
                {KCS_ENTRY_INEXACT | KCS_ENTRY_MULTI, '#'},
                {KCS_ENTRY_INEXACT | KCS_ENTRY_MULTI, '~'},
                {0, 0xe4}})},
      // High halves 0x0080-0x00ff and 0x0180-0x0190: 145 entries.
      {KCS_OUT_HIGH_HALF, 0x0080, 0x0190, 0, repeated(145, 'H')},
      // Bounds whose first row starts in the wrong half: the index formula leaves
      // the entries, and such characters must fall through.
      {KCS_OUT_HIGH_HALF, 0x0200, 0x0290, 0, repeated(17, 'W')},
      {KCS_OUT_LOW_HALF, 0x00a0, 0x0150, 0, repeated(81, 'L')},
  };
  // 0x00e3 and 0x3003 are marked as multi-byte too but get no record here, so that tests can see
  // the fallback to the entry's own byte.
  add_replacement(&t.block, 0x00e1, "a'");
  add_replacement(&t.block, 0x00e2, "<a^>");
  return t;
}

class MiniTable : public ::testing::Test {
 protected:
  // The library keeps tables, options and work buffer in process-wide state, so each test sets all
  // of them again. Passing no default path makes the load depend on KCSPATH alone.
  void SetUp() override {
    write_fixture(dir.path, "mini", fixture_image(mini_table()));
    setenv("KCSPATH", dir.path.c_str(), 1);
    table = kcs_get_table("mini", nullptr);
    ASSERT_NE(table, nullptr) << kcs_errno;
    ASSERT_EQ(kcs_set_tables(table, table), 0);
    kcs_set_options(0, 0, 1);
    kcs_set_translate_buffer(nullptr, 0);
    kcs_errno = 0;
  }
  void TearDown() override {
    // TearDown also runs when SetUp stopped early, and then table may still be null.
    if (table) kcs_release_table(table);
    unsetenv("KCSPATH");
  }
  TempDir dir;
  kcsTable *table = nullptr;
};

// ---- Converting in ----

struct InCase {
  const char *name;
  std::string input;
  // Terminated input is passed with length 0 and ends at its NUL; otherwise the exact byte count
  // is passed.
  bool terminated;
  int out_len;
  int result;
  int error;
  std::vector<uint16_t> chars;  // characters stored (and the 0 after them)
  // Input bytes consumed by the characters that were stored; the byte that caused a failure is not
  // included.
  int bytes_used;
};

TEST_F(MiniTable, ConvertIn) {
  // Terminated output keeps a slot for the final 0, so three slots take two characters of "ABCD".
  // Counted output gets no 0, and an output length of 0 converts exactly one character. A byte
  // without a mapping returns -1 although the characters before it are stored, whereas a lead byte
  // at the end returns the count so far and sets KCS_ESPLIT, so a caller can go on once the rest
  // arrives.
  const InCase cases[] = {
      {"terminated", "AB", true, 8, 2, 0, {'A', 'B', 0}, 2},
      {"terminated, one slot left", "ABCD", true, 3, 2, 0, {'A', 'B', 0}, 2},
      {"terminated, one slot", "AB", true, 1, 0, 0, {0}, 0},
      {"counted fills the output", "ABCD", false, 2, 2, 0, {'A', 'B'}, 2},
      {"one character", "AB", false, 0, 1, 0, {'A'}, 1},
      {"two-byte table", "\x81\x41\x82\x40", false, 4, 2, 0, {0x3002, 0x3001}, 4},
      {"pair list", "\x83\x51", false, 4, 1, 0, {0x4e01}, 2},
      {"arithmetic", "\xa1", false, 4, 1, 0, {0x0401}, 1},
      {"two-byte arithmetic", "\x90\x12", false, 4, 1, 0, {0x5012}, 2},
      {"pair missing", "\x83\x52", false, 4, -1, KCS_EBADTABLE, {}, 0},
      {"second byte out of range", "A\x81\x42", false, 4, -1, KCS_EBADTABLE, {'A'}, 1},
      {"byte not covered", "A\x01", false, 4, -1, KCS_EBADTABLE, {'A'}, 1},
      {"lead byte last, terminated", "A\x81", true, 8, 1, KCS_ESPLIT, {'A', 0}, 1},
      {"lead byte last, counted", "A\x83", false, 8, 1, KCS_ESPLIT, {'A'}, 1},
  };
  for (const InCase &c : cases) {
    SCOPED_TRACE(c.name);
    // No case produces 0xeeee, so a slot that still holds it was not written.
    std::vector<uint16_t> out(16, 0xeeee);
    kcs_errno = 0;
    kcs_input_bytes_processed = 0;
    int n = kcs_convert_in(out.data(), c.out_len, reinterpret_cast<const uint8_t *>(c.input.data()),
                           c.terminated ? 0 : static_cast<int>(c.input.size()));
    EXPECT_EQ(n, c.result);
    EXPECT_EQ(kcs_errno, c.error);
    EXPECT_EQ(kcs_input_bytes_processed, c.bytes_used);
    for (size_t i = 0; i < c.chars.size(); ++i) EXPECT_EQ(out[i], c.chars[i]) << "slot " << i;
    // The first slot after the expected ones must be untouched, which also shows that counted
    // input stores no terminator.
    EXPECT_EQ(out[c.chars.size()], 0xeeee) << "stored past its slots";
  }
}

// ---- Converting out ----

struct OutCase {
  const char *name;
  std::vector<uint16_t> chars;
  bool terminated;
  int out_size;
  // Mode and user_char are given to kcs_set_options before the call.
  uint16_t mode;
  int result;
  int error;
  std::string bytes;  // stored, and a NUL after them for terminated input
  // How many characters went out by each kind of translation; a character counts once even when it
  // gives several bytes.
  int exact, multiple, best, user;
  uint16_t user_char = '?';
};

TEST_F(MiniTable, ConvertOut) {
  // Terminated output needs room for the NUL: "ABC" fits in 4 bytes, while 3 bytes give "AB", the
  // NUL and KCS_ENOSPACE. A character that gives several bytes is stored whole or not at all, so
  // 0x5012 is left out when one byte remains. Strict mode stops at the first character without an
  // exact match and returns the bytes stored before it. A user character above 0xff goes out high
  // byte first: 0x213f gives 21 3f. Strings with an embedded NUL are built with a length, as the
  // literal alone would end there.
  const OutCase cases[] = {
      {"exact entries", {'A', 'B'}, false, 8, 0, 2, 0, "AB", 2, 0, 0, 0},
      {"arithmetic", {0x0401}, false, 8, 0, 1, 0, "\xa1", 1, 0, 0, 0},
      {"two-byte arithmetic", {0x5012}, false, 8, 0, 2, 0, "\x90\x12", 1, 0, 0, 0},
      {"wide entry pair", {0x3000}, false, 8, 0, 2, 0, "\x81\x40", 1, 0, 0, 0},
      {"wide entry single", {0x3001}, false, 8, 0, 1, 0, "x", 1, 0, 0, 0},
      {"best single", {0x00e0}, false, 8, 0, 1, 0, "a", 0, 0, 1, 0},
      {"best single, user char", {0x00e0}, false, 8, KCS_MODE_USERCHAR, 1, 0, "?", 0, 0, 0, 1},
      {"best single, strict", {'A', 0x00e0, 'B'}, true, 8, KCS_MODE_STRICT, 1, KCS_ESTRICT,
       std::string("A\0", 2), 1, 0, 0, 0},
      {"two-byte replacement", {0x00e1}, false, 8, 0, 2, 0, "a'", 0, 1, 0, 0},
      {"long replacement", {0x00e2}, false, 8, 0, 4, 0, "<a^>", 0, 1, 0, 0},
      {"replacement missing from the block", {0x00e3}, false, 8, 0, 1, 0, "~", 0, 1, 0, 0},
      {"no replacements mode", {0x00e2}, false, 8, KCS_MODE_SINGLE, 1, 0, "#", 0, 0, 1, 0},
      {"wide multi entry without record", {0x3003}, false, 8, 0, 1, 0, "z", 0, 1, 0, 0},
      {"uncovered: default char", {0x0010}, false, 8, 0, 1, 0, "#", 0, 0, 1, 0},
      {"uncovered, user char", {0x0010}, false, 8, KCS_MODE_USERCHAR, 1, 0, "?", 0, 0, 0, 1},
      {"uncovered, strict", {0x0010}, false, 8, KCS_MODE_STRICT, 0, KCS_ESTRICT, "", 0, 0, 0, 0},
      {"high half", {0x0085, 0x0185}, false, 8, 0, 2, 0, "HH", 2, 0, 0, 0},
      {"high half index past the entries", {0x0285}, false, 8, 0, 1, 0, "#", 0, 0, 1, 0},
      {"low half", {0x0120}, false, 8, 0, 1, 0, "L", 1, 0, 0, 0},
      {"low half index before the entries", {0x0105}, false, 8, 0, 1, 0, "#", 0, 0, 1, 0},
      {"terminated, NUL fits", {'A', 'B', 'C'}, true, 4, 0, 3, 0, std::string("ABC\0", 4), 3, 0, 0, 0},
      {"terminated, one byte short", {'A', 'B', 'C'}, true, 3, 0, 2, KCS_ENOSPACE,
       std::string("AB\0", 3), 2, 0, 0, 0},
      {"terminated, no room", {'A'}, true, 0, 0, 0, KCS_ENOSPACE, "", 0, 0, 0, 0},
      {"counted, exact fit", {'A', 'B'}, false, 2, 0, 2, 0, "AB", 2, 0, 0, 0},
      {"counted, input left", {'A', 'B', 'C'}, false, 2, 0, 2, KCS_ENOSPACE, "AB", 2, 0, 0, 0},
      {"two bytes, one byte of room", {'A', 0x5012}, false, 2, 0, 1, KCS_ENOSPACE, "A", 1, 0, 0, 0},
      // A long replacement is measured against the room left, not the buffer.
      {"long replacement past the room", {'A', 'B', 0x00e2}, true, 6, 0, 2, KCS_ENOSPACE,
       std::string("AB\0", 3), 2, 0, 0, 0},
      {"long replacement fills the room", {'A', 0x00e2}, true, 6, 0, 5, 0,
       std::string("A<a^>\0", 6), 1, 1, 0, 0},
      {"user char above 0xff", {0x0010}, false, 8, KCS_MODE_USERCHAR, 2, 0, "\x21\x3f", 0, 0, 0, 1,
       0x213f},
  };
  for (const OutCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each case, because the options stay in force until they are set again.
    kcs_set_options(c.mode, c.user_char, 1);
    std::vector<uint16_t> in = c.chars;
    if (c.terminated) in.push_back(0);
    std::vector<uint8_t> out(32, 0xee);
    kcs_errno = 0;
    // Zeroed by hand so that the values checked below come from this one call.
    kcs_output_bytes_processed = kcs_exact_translations = kcs_multiple_translations = 0;
    kcs_best_single_translations = kcs_user_default_translations = 0;
    int n = kcs_convert_out(out.data(), c.out_size, in.data(),
                            c.terminated ? 0 : static_cast<int>(in.size()));
    EXPECT_EQ(n, c.result);
    EXPECT_EQ(kcs_errno, c.error);
    EXPECT_EQ(std::string(out.begin(), out.begin() + c.bytes.size()), c.bytes);
    // c.bytes includes the NUL for terminated input, so this looks at the first byte that must
    // stay untouched.
    EXPECT_EQ(out[c.bytes.size()], 0xee) << "stored past its bytes";
    // The terminating NUL is not counted, neither here nor in the result.
    EXPECT_EQ(kcs_output_bytes_processed, c.result);
    EXPECT_EQ(kcs_exact_translations, c.exact);
    EXPECT_EQ(kcs_multiple_translations, c.multiple);
    EXPECT_EQ(kcs_best_single_translations, c.best);
    EXPECT_EQ(kcs_user_default_translations, c.user);
  }
}

// ---- Translating strings and byte runs ----

struct TranslateCase {
  const char *name;
  std::string input;
  // The case modes change letters on the way from input to output.
  uint16_t mode;
  int out_size;
  int result;
  int error;
  std::string output;   // checked where it is defined: on success, and one
                        // character at a time, the bytes before the failure
  int input_processed;  // one character at a time: where it stopped
};

// Whole-string translation through the work buffer and translation one
// character at a time give the same results.
TEST_F(MiniTable, TranslateStringWithAndWithoutWorkBuffer) {
  // out_size includes the NUL: "abc" needs 4 bytes, and with 3 the call fails after "ab". No row
  // may expect a partial result from the whole-string pass, since the output is not checked there
  // after a failure.
  const TranslateCase cases[] = {
      {"plain", "Hello \xa1", 0, 16, 0, 0, "Hello \xa1", 7},
      {"upper case", "Hello", KCS_MODE_UPPER, 16, 0, 0, "HELLO", 5},
      {"lower case", "HeLLo", KCS_MODE_LOWER, 16, 0, 0, "hello", 5},
      {"exact fit", "abc", 0, 4, 0, 0, "abc", 3},
      {"one byte short", "abc", 0, 3, -1, KCS_ENOSPACE, "ab", 2},
      {"size 0", "abc", 0, 0, -1, KCS_ENOSPACE, "", 0},
      {"byte not covered", "ab\x01", 0, 16, -1, KCS_EBADTABLE, "ab", 2},
      {"lead byte last", "ab\x81", 0, 16, -1, KCS_ESPLIT, "ab", 2},
  };
  uint16_t work[256];
  for (bool whole : {true, false}) {
    // A null buffer selects translation one character at a time, whatever size is passed with it.
    kcs_set_translate_buffer(whole ? work : nullptr, 256);
    for (const TranslateCase &c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << (whole ? " (whole)" : " (each)"));
      kcs_set_options(c.mode, '?', 1);
      char out[32];
      // The filler shows up in the comparison if the terminator is not stored where it belongs.
      memset(out, 'X', sizeof out);
      // A wrong starting value shows that the call resets the counter itself. kcs_errno is not
      // cleared here either, so a success must also wipe the error of the case before it.
      kcs_exact_translations = 99;
      int rc = kcs_translate_string(out, c.out_size, c.input.c_str());
      EXPECT_EQ(rc, c.result);
      EXPECT_EQ(kcs_errno, c.error);
      // With size 0 there is no room even for a NUL, so out holds no string to compare.
      if (c.out_size > 0 && (c.result == 0 || !whole)) {
        EXPECT_STREQ(out, c.output.c_str());
      }
      if (c.result == 0) {
        // Holds because each output byte in these cases comes from one exact character; letters
        // changed by a case mode count as exact too.
        EXPECT_EQ(kcs_exact_translations, static_cast<int>(c.output.size()));
      }
      if (c.result == 0 || !whole) {
        EXPECT_EQ(kcs_input_bytes_processed, c.input_processed);
      }
    }
  }
}

TEST_F(MiniTable, TranslateBytes) {
  uint16_t work[256];
  for (bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "whole" : "each");
    kcs_set_translate_buffer(whole ? work : nullptr, 256);
    char out[16];
    // Here a length of 0 is an empty run, not a request to read up to a NUL as in kcs_convert_in.
    EXPECT_EQ(kcs_translate_bytes(out, sizeof out, "AB", 0), 0);
    // NULs inside a counted run are bytes like any other.
    EXPECT_EQ(kcs_translate_bytes(out, sizeof out, "A\0\xa1", 3), -1);
    EXPECT_EQ(kcs_errno, KCS_EBADTABLE);  // the mini table has no byte 0
    // 'A' takes one of the two bytes, and the two-byte character does not fit in the one left.
    EXPECT_EQ(kcs_translate_bytes(out, 2, "A\x90\x12", 3), -1);
    EXPECT_EQ(kcs_errno, KCS_ENOSPACE);
    // Three bytes of room are enough for three bytes of output, so no NUL is added to a counted
    // run.
    EXPECT_EQ(kcs_translate_bytes(out, 3, "A\x90\x12", 3), 3);
    EXPECT_EQ(std::string(out, 3), "A\x90\x12");
    EXPECT_EQ(kcs_input_bytes_processed, 3);
    EXPECT_EQ(kcs_output_bytes_processed, 3);
  }
}

// ---- Loading and selecting ----

TEST(KcsLoading, SearchPathAndBadFiles) {
  // first stays empty, so a search has to go on to second to find anything.
  TempDir first, second;
  std::vector<uint8_t> good = fixture_image(mini_table());
  write_fixture(second.path, "mini", good);
  std::vector<uint8_t> bad_magic = good;
  bad_magic[2] = 'X';
  write_fixture(second.path, "magic", bad_magic);
  // Ten bytes end inside the 16-byte header.
  write_fixture(second.path, "short", std::vector<uint8_t>(good.begin(), good.begin() + 10));
  // The replacement block is 6 + 8 = 14 bytes, so dropping 20 also cuts the last three entries of
  // the final output sub-table.
  write_fixture(second.path, "cut", std::vector<uint8_t>(good.begin(), good.end() - 20));
  std::string both = first.path + ":" + second.path;

  struct Case {
    const char *name;
    const char *kcspath;  // nullptr: unset
    const char *default_path;
    const char *table;
    int error;
  };
  // A KCSPATH that is set replaces the default path instead of being searched before it, and an
  // empty one does so too. A file that is found but malformed gives KCS_EBADTABLE, as does a null
  // name, which keeps them apart from KCS_ENOTFOUND.
  const Case cases[] = {
      {"second directory of KCSPATH", both.c_str(), nullptr, "mini", 0},
      {"KCSPATH before the default path", first.path.c_str(), second.path.c_str(), "mini", KCS_ENOTFOUND},
      {"default path without KCSPATH", nullptr, both.c_str(), "mini", 0},
      {"empty KCSPATH", "", second.path.c_str(), "mini", KCS_ENOTFOUND},
      {"missing table", both.c_str(), nullptr, "none", KCS_ENOTFOUND},
      {"null name", both.c_str(), nullptr, nullptr, KCS_EBADTABLE},
      {"wrong magic", both.c_str(), nullptr, "magic", KCS_EBADTABLE},
      {"shorter than the header", both.c_str(), nullptr, "short", KCS_EBADTABLE},
      {"data cut off", both.c_str(), nullptr, "cut", KCS_EBADTABLE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kcspath)
      setenv("KCSPATH", c.kcspath, 1);
    else
      unsetenv("KCSPATH");
    // A value that no case expects, so a successful load has to set kcs_errno to 0 itself.
    kcs_errno = 99;
    kcsTable *t = kcs_get_table(c.table, c.default_path);
    EXPECT_EQ(kcs_errno, c.error);
    EXPECT_EQ(t != nullptr, c.error == 0);
    if (t) {
      EXPECT_EQ(kcs_release_table(t), 0);
    }
  }
  // The environment outlives this test, so later tests must not inherit the last path.
  unsetenv("KCSPATH");
}

TEST(KcsLoading, SelectionAndRelease) {
  TempDir dir;
  write_fixture(dir.path, "mini", fixture_image(mini_table()));
  kcsTable *a = kcs_get_table("mini", dir.path.c_str());
  // Loading the same name twice gives two tables that are selected and released separately.
  kcsTable *b = kcs_get_table("mini", dir.path.c_str());
  ASSERT_TRUE(a && b);
  // A table object that did not come from kcs_get_table; selecting or releasing it must be
  // refused.
  kcsTable not_loaded{};
  EXPECT_EQ(kcs_set_tables(a, &not_loaded), -1);
  EXPECT_EQ(kcs_errno, KCS_EBADTABLE);
  EXPECT_EQ(kcs_set_tables(nullptr, a), -1);
  EXPECT_EQ(kcs_release_table(&not_loaded), -1);
  EXPECT_EQ(kcs_errno, KCS_EBADTABLE);

  // a becomes the output side and b the input side, so each release below can be seen to clear
  // just its own side.
  ASSERT_EQ(kcs_set_tables(a, b), 0);
  EXPECT_EQ(kcs_release_table(b), 0);  // the input side goes
  EXPECT_EQ(kcs_input_table, nullptr);
  EXPECT_EQ(kcs_output_table, a);
  uint16_t ch;
  EXPECT_EQ(kcs_convert_in(&ch, 1, reinterpret_cast<const uint8_t *>("A"), 1), -1);
  EXPECT_EQ(kcs_errno, KCS_ENOTSET);
  char out[8];
  // Translation needs both sides, so it fails although the output table is still selected.
  EXPECT_EQ(kcs_translate_string(out, sizeof out, "A"), -1);
  EXPECT_EQ(kcs_errno, KCS_ENOTSET);
  EXPECT_EQ(kcs_release_table(a), 0);
  EXPECT_EQ(kcs_output_table, nullptr);
  EXPECT_EQ(kcs_convert_out(reinterpret_cast<uint8_t *>(out), sizeof out, &ch, 1), -1);
  EXPECT_EQ(kcs_errno, KCS_ENOTSET);
}

// ---- Case ----

TEST(KcsCase, Table) {
  struct Case {
    uint16_t ch;
    // The results are compared with 1 and 0 exactly, so the functions must not return some other
    // non-zero value.
    int upper, lower;
    uint16_t to_upper, to_lower;
  };
  // Chosen where a fixed offset between the cases fails: 0x00ff pairs with 0x0178, 0x03ac is 0x26
  // above its capital but 0x03ad is 0x25 above. 0x0130 and 0x0131 map to each other, not to the
  // ASCII letters. The letters 0x05d0 and 0x0640 have no case and answer 1 to both questions,
  // while the division sign 0x00f7 and the space answer 0 to both; all four map to themselves.
  const Case cases[] = {
      {0x0041, 1, 0, 0x0041, 0x0061}, {0x0061, 0, 1, 0x0041, 0x0061},
      {0x00c9, 1, 0, 0x00c9, 0x00e9}, {0x00f7, 0, 0, 0x00f7, 0x00f7},
      {0x00ff, 0, 1, 0x0178, 0x00ff}, {0x0178, 1, 0, 0x0178, 0x00ff},
      {0x0130, 1, 0, 0x0130, 0x0131}, {0x0131, 0, 1, 0x0130, 0x0131},
      {0x017e, 0, 1, 0x017d, 0x017e}, {0x03ac, 0, 1, 0x0386, 0x03ac},
      {0x03ad, 0, 1, 0x0388, 0x03ad}, {0x0451, 0, 1, 0x0401, 0x0451},
      {0x042f, 1, 0, 0x042f, 0x044f}, {0x05d0, 1, 1, 0x05d0, 0x05d0},
      {0x0640, 1, 1, 0x0640, 0x0640}, {0x0020, 0, 0, 0x0020, 0x0020},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << c.ch);
    EXPECT_EQ(kcs_isupper(c.ch), c.upper);
    EXPECT_EQ(kcs_islower(c.ch), c.lower);
    EXPECT_EQ(kcs_toupper(c.ch), c.to_upper);
    EXPECT_EQ(kcs_tolower(c.ch), c.to_lower);
  }
}

}  // namespace
