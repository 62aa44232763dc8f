// Name mapping: 8.3 rules, covering, unique strings, the three styles and the
// ".mappedfiles/" links.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fs_names_fixture.h"
#include "names/name_map.h"

namespace {

// The helpers turn output buffers into strings so that case tables can compare them directly.
// Mapping style, hash length and case mapping are settings outside the test object: a test that
// chooses none expects the standard style with hash length 5 at its start.
class Names : public NamesFixture {
 protected:
  // A result of 0 from check_83_name means the name is valid; any other result becomes the marker
  // "(invalid)", so one expected column covers both outcomes.
  std::string short83(const char *name) {
    char out[NAME_BUF] = "";
    return check_83_name(name, out) == 0 ? std::string(out) : std::string("(invalid)");
  }
  std::string covered(const char *name) {
    char buf[NAME_BUF];
    snprintf(buf, sizeof buf, "%s", name);
    cover_illegal(buf);
    return buf;
  }
  // mapdirent rewrites the buffer in place, so the buffer has the full path size and not just room
  // for the name. The check is an EXPECT because gtest's ASSERT macros can't be used in a function
  // that returns a value.
  std::string dirent_name(const char *name, uint32_t inode = 0) {
    char buf[NAME_PATH_BUF];
    snprintf(buf, sizeof buf, "%s", name);
    EXPECT_EQ(mapdirent(FCVT_8_3, root.c_str(), buf, sizeof buf, inode), 0);
    return buf;
  }
  // readlink doesn't terminate what it writes, so the string is built from the returned count. A
  // missing link gives "(none)".
  std::string link_target(const std::string &link) {
    char buf[PATH_MAX];
    ssize_t n = readlink((root + "/.mappedfiles/" + link).c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string("(none)") : std::string(buf, static_cast<size_t>(n));
  }
};

// A unique string is a mark followed by base-36 digits, where A-Z stand for 0-25 and 0-9 for
// 26-35, lowest digit first. For "abc", 434434311 leaves the remainders 27, 23, 15 and 23, hence
// "'1XPX". The length counts the mark, so the default 5 leaves four digits.
TEST_F(Names, HashAndUniqueStrings) {
  struct hash_case {
    const char *name;
    uint32_t hash;
    const char *unique;  // with the default length 5
  };
  const hash_case cases[] = {
      {"abc", 434434311u, "'1XPX"},
      {"", 0u, "'A"},
      {"longfilename.text", 650653400u, "'UN1N"},
      {"\xe9", 4294966905u, "'JYBE"},  // bytes count as signed
  };
  for (const hash_case &c : cases) {
    EXPECT_EQ(name_hash(c.name), c.hash) << c.name;
    char u[NAME_BUF];
    make_unique_string(c.name, 0, 8, u);
    EXPECT_STREQ(u, c.unique) << c.name;
  }
  char u[NAME_BUF];
  // The setter returns the length now in force, which is how the refused 8 shows up as the earlier
  // 2. With length 7 the remaining digits 6 and 7 of the same hash appear as "GH". A maximum of 0
  // leaves no room even for the mark.
  EXPECT_EQ(set_map_hash_len(2), 2);
  EXPECT_EQ(make_unique_string("abc", 0, 8, u), 2);
  EXPECT_STREQ(u, "'1");
  EXPECT_EQ(set_map_hash_len(8), 2);  // out of range: ignored
  EXPECT_EQ(set_map_hash_len(7), 7);
  make_unique_string("abc", 0, 8, u);
  EXPECT_STREQ(u, "'1XPXGH");
  EXPECT_EQ(make_unique_string("abc", 0, 0, u), 0);

  set_map_oldstyle();  // the inode number, up to the maximum given
  // 12345 leaves the remainders 33, 18 and 9, which are written as 7, S and J; the name "abc"
  // plays no part in this style.
  make_unique_string("abc", 12345, 8, u);
  EXPECT_STREQ(u, "'7SJ");
}

// Parsing takes the first digit as the highest, the reverse of how the string was made, so "1XPX"
// gives 27*46656 + 23*1296 + 15*36 + 23 = 1290083 and not the hash of "abc". The digits must run
// up to a dot, a slash or the end: "B-C" fails, while a mark with nothing after it counts as 0.
TEST_F(Names, ParseUnique) {
  struct parse_case {
    int style;
    const char *name;
    int result;
    uint32_t number;
  };
  const parse_case cases[] = {
      {MAP_STANDARD, "ABC'1XPX.TXT", 1, 1290083u},
      {MAP_STANDARD, "abc'1xpx", 1, 1290083u},
      {MAP_STANDARD, "NOMARK.TXT", 0, 0},
      {MAP_STANDARD, "A'B-C", 0, 0},
      {MAP_STANDARD, "A'", 1, 0},
      {MAP_STANDARD, "MY_LON~1.TEX", 0, 0},
      {MAP_LINKED, "MY_LON~1.TEX", 1, 27},
      {MAP_LINKED, "DIR'A~B/X", 1, 1},
  };
  for (const parse_case &c : cases) {
    // The style decides which mark is recognised, so it is set again for every row: "~1" is plain
    // text in the standard style and 27 in the linked one.
    if (c.style == MAP_LINKED) set_map_win95();
    else set_map_standard();
    uint32_t number = 0;
    EXPECT_EQ(parse_unique(c.name, &number), c.result) << c.name;
    // The number is compared only after a successful parse; a failed one promises nothing about it
    // here.
    if (c.result == 1) {
      EXPECT_EQ(number, c.number) << c.name;
    }
  }
}

// With case mapping 1 a name that mixes cases is not a valid short name, since upper-casing it
// would lose its spelling; with 0 it is accepted and upper-cased. The byte rows show that
// upper-casing also reaches Latin-1 letters, 0xE9 becoming 0xC9.
TEST_F(Names, ValidShortNames) {
  struct valid_case {
    int case_map;
    const char *name;
    const char *out;  // "(invalid)" when not a valid 8.3 name
  };
  const valid_case cases[] = {
      {1, "readme.txt", "README.TXT"},
      {1, "ReadMe.txt", "(invalid)"},
      {0, "ReadMe.txt", "README.TXT"},
      {1, "a.b.c", "(invalid)"},
      {1, ".profile", "(invalid)"},
      {1, "x.", "(invalid)"},
      {1, "", "(invalid)"},
      {1, "abcdefgh.txt", "ABCDEFGH.TXT"},
      {1, "abcdefghi", "(invalid)"},
      {1, "abcdefghi.t", "(invalid)"},
      {1, "abc.text", "(invalid)"},
      {1, "a b", "(invalid)"},
      {1, "a+b", "(invalid)"},
      {1, "a'b", "A'B"},
      {1, "\xe9t\xe9.txt", "\xc9T\xc9.TXT"},
  };
  for (const valid_case &c : cases) {
    case_mapping = c.case_map;
    EXPECT_EQ(short83(c.name), c.out) << c.name << " case mapping " << c.case_map;
  }
  // A null name is accepted as valid, and no output buffer is needed for it.
  EXPECT_EQ(check_83_name(nullptr, nullptr), 0);
}

// Covering keeps the last dot as the extension separator unless it starts or ends the name, and
// turns other dots, spaces and quotes into underscores. It doesn't shorten anything:
// "MY_LONG_DOCUMENT.TEXT" is still far from 8.3, and cutting it is left to the mapping.
TEST_F(Names, CoverAndCleanNames) {
  struct cover_case {
    const char *name, *covered;
  };
  const cover_case cases[] = {
      {"a.b.c", "A_B.C"},       {".profile", "_PROFILE"},
      {"it's", "IT_S"},         {"abc.", "ABC_"},
      {"my long document.text", "MY_LONG_DOCUMENT.TEXT"},
      {"README.TXT", "README.TXT"},
  };
  for (const cover_case &c : cases) EXPECT_EQ(covered(c.name), c.covered) << c.name;
  char buf[NAME_BUF] = "README.TXT";
  EXPECT_EQ(cover_illegal(buf), 0);
  snprintf(buf, sizeof buf, "x.y.z");
  EXPECT_EQ(cover_illegal(buf), 1);

  char out[NAME_PATH_BUF];
  // Long-name cleaning keeps case and spaces. The standard style also replaces braces, which the
  // linked style lets through, and of the two high bytes just 0x80 is replaced.
  clean_long_name("a:b*c{d}.txt \x80\x81", out, sizeof out);
  EXPECT_STREQ(out, "a_b_c_d_.txt _\x81");
  set_map_win95();
  clean_long_name("a:b*c{d}.txt", out, sizeof out);
  EXPECT_STREQ(out, "a_b_c{d}.txt");
  clean_long_name("it's [x] (y) $%+,;=@~`!^#&-_", out, sizeof out);
  EXPECT_STREQ(out, "it's [x] (y) $%+,;=@~`!^#&-_");
}

TEST_F(Names, StandardAndOldStyleShortNames) {
  make_file("longfilename.text");
  make_file("readme.txt.bak");
  make_file("readme.txt");
  struct stat st;
  // The status is taken for its inode number, from which the old style's expected name is worked
  // out below.
  ASSERT_EQ(stat((root + "/longfilename.text").c_str(), &st), 0);

  char out[NAME_BUF];
  // The mark and four digits take five of the eight places, leaving three letters of the name, and
  // the extension is cut to three. For "readme.txt.bak" the extension comes from the last dot.
  ASSERT_EQ(map_unique_name(root.c_str(), "longfilename.text", out), 1);
  EXPECT_STREQ(out, "LON'UN1N.TEX");
  ASSERT_EQ(map_unique_name(root.c_str(), "readme.txt.bak", out), 1);
  EXPECT_STREQ(out, "REA'AHHU.BAK");
  // A name with no host file behind it gets no unique name.
  EXPECT_EQ(map_unique_name(root.c_str(), "missing.file", out), 0);
  EXPECT_EQ(dirent_name("readme.txt"), "README.TXT");
  EXPECT_EQ(dirent_name(".."), "..");
  EXPECT_EQ(dirent_name("longfilename.text"), "LON'UN1N.TEX");

  set_map_oldstyle();
  std::string expected = "LONGFILENAME";
  char u[NAME_BUF];
  // The inode differs from run to run, so the expected name has to be computed. n includes the
  // mark: a tag of 4 characters would leave "LONG" in front of it.
  int n = make_unique_string("longfilename.text", static_cast<uint32_t>(st.st_ino), 8, u);
  expected = expected.substr(0, static_cast<size_t>(8 - n)) + u + ".TEX";
  ASSERT_EQ(map_unique_name(root.c_str(), "longfilename.text", out), 1);
  EXPECT_EQ(out, expected);
}

TEST_F(Names, LinkedStyleNamesAndTheirLinks) {
  use_drive(STANDIN_DRIVE_MAP_WIN95);
  // The mode is set before the first mapping because that call creates ".mappedfiles" and copies
  // the directory's bits to it.
  ASSERT_EQ(chmod(root.c_str(), 0775), 0);
  // The short name is the first six covered characters, a tilde and a counter. The test never
  // creates ".profile" itself, so the link is made from the name alone.
  EXPECT_EQ(dirent_name(".profile"), "_PROFI~1");
  EXPECT_EQ(link_target("_PROFI~1"), ".profile");
  EXPECT_EQ(dirent_name(".profile"), "_PROFI~1");  // found again, not made twice
  struct stat map_st;
  ASSERT_EQ(stat((root + "/.mappedfiles").c_str(), &map_st), 0);
  EXPECT_EQ(map_st.st_mode & 07777, 0775u);  // the shared directory's bits, past the umask

  // A real file of a candidate's name is skipped.
  make_file("MY_LON~1.TEX");
  EXPECT_EQ(dirent_name("my long document.text"), "MY_LON~2.TEX");
  EXPECT_EQ(link_target("MY_LON~2.TEX"), "my long document.text");
  EXPECT_EQ(link_target("MY_LON~1.TEX"), "(none)");

  // Names with the same first six covered characters and extension count on.
  const char *names[] = {"my long a.text", "my long b.text", "my long c.text", "my long d.text",
                         "my long e.text", "my long f.text", "my long g.text", "my long h.text"};
  std::vector<std::string> got;
  // The order of the calls matters, since each takes the next free number after ~1 (a real file)
  // and ~2 (linked above). At ~10 the counter needs one more place, so the base shrinks to five
  // characters to stay within eight.
  for (const char *n : names) got.push_back(dirent_name(n));
  const std::vector<std::string> want = {"MY_LON~3.TEX", "MY_LON~4.TEX", "MY_LON~5.TEX",
                                         "MY_LON~6.TEX", "MY_LON~7.TEX", "MY_LON~8.TEX",
                                         "MY_LON~9.TEX", "MY_LO~10.TEX"};
  EXPECT_EQ(got, want);
  EXPECT_EQ(link_target("MY_LO~10.TEX"), "my long h.text");
  EXPECT_EQ(dirent_name("my long a.txt"), "MY_LON~1.TXT");  // another extension
}

TEST_F(Names, LinksOnOpenAndRemove) {
  use_drive(STANDIN_DRIVE_MAP_WIN95);
  // The link belongs in the ".mappedfiles" of the file's own directory, and its target is the bare
  // file name without any directory.
  std::string long_path = make_file("docs/quarterly report.xls");
  EXPECT_EQ(map_link_on_open(long_path.c_str()), 0);
  char target[PATH_MAX];
  ssize_t n = readlink((root + "/docs/.mappedfiles/QUARTE~1.XLS").c_str(), target, sizeof target);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(target, static_cast<size_t>(n)), "quarterly report.xls");

  std::string short_path = make_file("docs/short.txt");
  EXPECT_EQ(map_link_on_open(short_path.c_str()), 0);  // valid 8.3: no link
  EXPECT_NE(access((root + "/docs/.mappedfiles/SHORT~1.TXT").c_str(), F_OK), 0);

  // The file is still on disk here: the call takes the path and drops the link alone.
  unmap_link_on_remove(long_path.c_str());
  EXPECT_NE(access((root + "/docs/.mappedfiles/QUARTE~1.XLS").c_str(), F_OK), 0);
}

// A link target counts as a mapping only if it could be a plain name in the same directory, so one
// with slashes and the bare ".." are both refused.
TEST_F(Names, UntrustedLinksAreIgnored) {
  use_drive(STANDIN_DRIVE_MAP_WIN95);
  make_dir(".mappedfiles");
  ASSERT_EQ(symlink("../../etc/passwd", (root + "/.mappedfiles/PASSWD~1").c_str()), 0);
  ASSERT_EQ(symlink("..", (root + "/.mappedfiles/DOTDOT~1").c_str()), 0);
  char target[NAME_BUF];
  int fd = open((root + "/.mappedfiles").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(mapped_link_target(fd, "PASSWD~1", target, sizeof target));
  EXPECT_FALSE(mapped_link_target(fd, "DOTDOT~1", target, sizeof target));
  close(fd);
  // A planted link is no mapping of the name it points at.
  char out[NAME_BUF];
  EXPECT_EQ(mapit95(root.c_str(), "../../etc/passwd", out, 0), 0);

  // A mapping directory that is itself a link is not used.
  make_dir("elsewhere");
  make_dir("sub");
  ASSERT_EQ(symlink((root + "/elsewhere").c_str(), (root + "/sub/.mappedfiles").c_str()), 0);
  make_file("sub/a long name.txt");
  EXPECT_EQ(mapit95((root + "/sub").c_str(), "a long name.txt", out, 1), 0);
  // The refusal by itself doesn't prove that nothing was written, so the test also looks for a
  // link made through the symbolic link.
  EXPECT_NE(access((root + "/elsewhere/A_LONG~1.TXT").c_str(), F_OK), 0);
}

// Rows with drive set go through md_mapfilename, which also strips the drive's root from the
// result; the others go straight to mapfilename. A trailing slash is dropped, but "/" alone stays.
TEST_F(Names, PathMapping) {
  make_dir("dir");
  make_file("dir/readme.txt");
  make_file("dir/longfilename.text");
  struct path_case {
    uint32_t mode;
    bool drive;  // md_mapfilename
    std::string path, base, result;
  };
  const std::vector<path_case> cases = {
      {FCVT_8_3, false, "/", "", "/"},
      {FCVT_8_3, true, root + "/dir/readme.txt", "", "/DIR/README.TXT"},
      {FCVT_8_3, true, root + "/dir/longfilename.text", "", "/DIR/LON'UN1N.TEX"},
      {FCVT_8_3, false, "dir/readme.txt/", root, "DIR/README.TXT"},
      {FCVT_NONE, true, root + "/dir/readme.txt", "", "/dir/readme.txt"},
      {FCVT_LFN, true, root + "/dir/a:b.txt", "", "/dir/a_b.txt"},
  };
  for (const path_case &c : cases) {
    char buf[NAME_PATH_BUF];
    // The buffer is both input and output, so each row's path is copied in afresh.
    snprintf(buf, sizeof buf, "%s", c.path.c_str());
    int rc = c.drive ? md_mapfilename(c.mode, c.base.c_str(), buf, sizeof buf)
                     : mapfilename(c.mode, c.base.c_str(), buf, sizeof buf);
    EXPECT_EQ(rc, 0) << c.path;
    EXPECT_EQ(buf, c.result) << c.path;
  }
  char missing[NAME_PATH_BUF];
  snprintf(missing, sizeof missing, "%s/dir/no such long name.text", root.c_str());
  // An 8.3 mapping of a long name needs the file to exist, unlike the long-name row above, where
  // "a:b.txt" is mapped without having been made.
  EXPECT_EQ(md_mapfilename(FCVT_8_3, "", missing, sizeof missing), -1);
  EXPECT_EQ(mapfilename(FCVT_8_3, "", nullptr, 0), 1);
}

}  // namespace
