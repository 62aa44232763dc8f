// Message catalogue reader, domain stack and formatter, on catalogues written by
// an independent writer (kmf_fixtures.py) and by the catalogue compiler.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kmf.h"
#include "kmf/kmf_state.h"
#include "test_files.h"

namespace {

const std::string FIXTURES = KMF_FIXTURES;

// Both streams are binary so the catalogue bytes arrive unchanged. The output stream is a
// temporary that closes at the end of its statement, so the copy is complete on disk when the
// function returns.
void copy_file(const std::string &from, const std::string &to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream(to, std::ios::binary) << in.rdbuf();
}

// The reader keeps its open files, domain stack and error code in globals, so whatever one test
// leaves behind would be seen by the next. Tests that open catalogues use this fixture to start
// from an empty state.
class Catalogue : public testing::Test {
 protected:
  // Runs after a failed ASSERT too, which is why tests may leave catalogues open. Domains are
  // popped before their files are closed. Both loops rely on each call unlinking the current head;
  // otherwise they would not end.
  void TearDown() override {
    while (current_domain) kmf_pop_domain();
    while (kmf_files) kmf_close_file(kmf_files->fd);
    unsetenv("LANG");
    unsetenv("NLSPATH");
  }
  // The template has no %L, so the language "x" plays no part and %N alone picks the fixture.
  // Returns the descriptor, or -1 with kmf_errno set.
  int open_fixture(const char *file) {
    return kmf_open_thisfile(file, "x", (FIXTURES + "/%N").c_str());
  }
};

struct candidateCase {
  const char *lang;
  std::string tmpl;  // "@" stands for the test directory
  const char *expected;  // text of the catalogue that opened; nullptr: none
};

// Each copied catalogue answers IDENT with a different text, so the text shows which candidate
// path was opened.
TEST_F(Catalogue, PathCandidates) {
  std::string dir = temp_dir("kmf_test");
  mkdir((dir + "/vexalmsg").c_str(), 0755);
  copy_file(FIXTURES + "/ident_one.kmf", dir + "/vexalmsg/de.ISO-X");
  copy_file(FIXTURES + "/ident_two.kmf", dir + "/vexalmsg/de.kmf");
  copy_file(FIXTURES + "/ident_three.kmf", dir + "/vexalmsg/fr.8859");
  copy_file(FIXTURES + "/ident_four.kmf", dir + "/vexalmsg/fr.kmf");
  // With "%L.%C", de.UTF-8 has no file of its own and falls back to de.kmf, giving "two", while
  // plain fr finds fr.8859 before fr.kmf. An unknown directive such as %Q adds nothing to the
  // path, and a colon separates templates tried in turn. The last row would reach an existing file
  // if the language were pasted in as it stands, so the null expectation pins that a language
  // containing a slash is not followed.
  const candidateCase cases[] = {
      {"de.ISO-X", "@/%N/%L.%C", "one"},
      {"de.UTF-8", "@/%N/%L.%C", "two"},
      {"fr", "@/%N/%L.%C", "three"},
      {"fr.UTF-8", "@/%N/%L.%C", "four"},
      {"it", "@/%N/%L.%C", nullptr},
      {"fr", "@/%N/%Q%L.%C", "three"},
      {"fr.x.8859", "@/%N/%L.%C", nullptr},
      {"de.ISO-X", "@/none/%L:@/%N/%L.%C", "one"},
      {"../vexalmsg/de.ISO-X", "@/%N/%L.%C", nullptr},
  };
  for (const candidateCase &c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.tmpl);
    std::string tmpl = c.tmpl;
    // Replaces each "@", since a template list can hold several. The search restarts from the
    // beginning every time, so the loop ends only if the directory name has no "@" itself.
    for (size_t at; (at = tmpl.find('@')) != std::string::npos;) tmpl.replace(at, 1, dir);
    int fd = kmf_open_thisfile("vexalmsg", c.lang, tmpl.c_str());
    if (!c.expected) {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(kmf_errno, KMF_ENOFILE);
      continue;
    }
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(kmf_get_message("IDENT", "none"), c.expected);
    // Closed before the next row, so that IDENT there can be answered by one catalogue only.
    EXPECT_EQ(kmf_close_file(fd), 0);
  }
  // Eight copies of %L would expand to 800,000 characters. A candidate that long is reported like
  // a file that does not exist.
  std::string huge(100000, 'L');  // expansion stays bounded
  EXPECT_EQ(kmf_open_thisfile("vexalmsg", huge.c_str(), "%L%L%L%L%L%L%L%L"), -1);
  EXPECT_EQ(kmf_errno, KMF_ENOFILE);
}

// Unlike kmf_open_thisfile, kmf_open_file consults LANG and NLSPATH first and uses its language
// and template arguments as fallbacks. Only de and fr catalogues exist: LANG "it" therefore ends
// at the default "fr" and yields "three", and an NLSPATH that leads nowhere still lets the
// template argument find the file.
TEST_F(Catalogue, LanguageAndPathFallbacks) {
  std::string dir = temp_dir("kmf_test");
  mkdir((dir + "/vexalmsg").c_str(), 0755);
  copy_file(FIXTURES + "/ident_one.kmf", dir + "/vexalmsg/de.kmf");
  copy_file(FIXTURES + "/ident_three.kmf", dir + "/vexalmsg/fr.kmf");
  std::string tmpl = dir + "/%N/%L.%C";
  struct {
    const char *lang, *nlspath, *expected;
  } cases[] = {
      {"de.UTF-8", nullptr, "one"},
      {"it", nullptr, "three"},
      {nullptr, "/nonexistent/%N", "three"},
      {"de", "/nonexistent/%N", "one"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.lang ? c.lang : "no LANG");
    // The environment outlives a loop pass, so a null entry has to remove the variable; otherwise
    // the row would run with the value set by the row before.
    c.lang ? setenv("LANG", c.lang, 1) : unsetenv("LANG");
    c.nlspath ? setenv("NLSPATH", c.nlspath, 1) : unsetenv("NLSPATH");
    int fd = kmf_open_file("vexalmsg", "fr", tmpl.c_str());
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(kmf_get_message("IDENT", "none"), c.expected);
    kmf_close_file(fd);
  }
}

// The error code separates a file that was found but rejected (KMF_EBADFILE) from one that was not
// found (KMF_ENOFILE). A null name gives KMF_ENOMEM, and closing a descriptor that belongs to no
// open catalogue gives KMF_ENOFILE.
TEST_F(Catalogue, RefusesUnusableFiles) {
  struct {
    const char *file;
    int error;
  } cases[] = {
      {"badmagic.kmf", KMF_EBADFILE},
      {"short.kmf", KMF_EBADFILE},
      {"missing.kmf", KMF_ENOFILE},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(open_fixture(c.file), -1);
    EXPECT_EQ(kmf_errno, c.error);
  }
  EXPECT_EQ(kmf_open_thisfile(nullptr, "x", "y"), -1);
  EXPECT_EQ(kmf_errno, KMF_ENOMEM);
  EXPECT_EQ(kmf_close_file(12345), -1);
  EXPECT_EQ(kmf_errno, KMF_ENOFILE);
}

// Having no catalogue at all is reported as KMF_ENOTOPEN, distinct from KMF_ENOTFOUND for a token
// missing from an open one. The default is returned either way.
TEST_F(Catalogue, NothingOpen) {
  EXPECT_STREQ(kmf_get_message("KRT.QPX.UNIX.TOP", "dflt"), "dflt");
  EXPECT_EQ(kmf_errno, KMF_ENOTOPEN);
}

struct lookupCase {
  const char *token;
  const char *expected;  // nullptr: the default comes back
  int error;
};

TEST_F(Catalogue, Lookup) {
  ASSERT_GE(open_fixture("main.kmf"), 0);
  // The failing rows cover a token that stops at a domain, one that tries to descend through a
  // message (TOP.X), and a bare HELLO, which exists only below SOVAN and needs a pushed domain to
  // be found by its short name.
  const lookupCase cases[] = {
      {"KRT.QPX.UNIX.SOVAN.HELLO", "Hello from main", KMF_OK},
      {"KRT.QPX.UNIX.TOP", "top text", KMF_OK},
      {"KRT.QPX.UNIX.DEEP.INNER.LEAF", "deep leaf", KMF_OK},
      {"KRT.QPX.UNIX.SOVAN", nullptr, KMF_ENOTFOUND},
      {"KRT.QPX.UNIX.SOVAN.NOPE", nullptr, KMF_ENOTFOUND},
      {"KRT.QPX.UNIX.TOP.X", nullptr, KMF_ENOTFOUND},
      {"KRT.QPX.OTHER.X", nullptr, KMF_ENOTFOUND},
      {"HELLO", nullptr, KMF_ENOTFOUND},
      {"", nullptr, KMF_ENOTFOUND},
  };
  const char *dflt = "default";
  for (const lookupCase &c : cases) {
    SCOPED_TRACE(c.token);
    const char *text = kmf_get_message(c.token, dflt);
    EXPECT_EQ(kmf_errno, c.error);
    if (c.expected) {
      EXPECT_STREQ(text, c.expected);
      // The length excludes the terminating null byte.
      EXPECT_EQ(kmf_message_length, static_cast<int32_t>(strlen(c.expected)));
      // On success the copy is heap memory that the caller frees. On failure the caller's own
      // default pointer comes back instead, so it must not be freed.
      char *copy = kmf_get_message_copy(c.token, dflt);
      EXPECT_STREQ(copy, c.expected);
      free(copy);
    } else {
      // Compares addresses, not text: the default must be handed back itself, not a duplicate of
      // it.
      EXPECT_EQ(text, dflt);
      EXPECT_EQ(kmf_get_message_copy(c.token, dflt), dflt);
    }
  }
}

// The captured text is compared whole, so the successful lookup must print nothing and the failed
// one exactly one line. The -5 is the numeric value of KMF_ENOTFOUND.
TEST_F(Catalogue, DefaultReportedOnStandardError) {
  ASSERT_GE(open_fixture("main.kmf"), 0);
  testing::internal::CaptureStderr();
  EXPECT_STREQ(get_message_default("KRT.QPX.UNIX.TOP", "-"), "top text");
  EXPECT_STREQ(get_message_default("KRT.QPX.UNIX.NOPE", "-"), "-");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kmf_get_message KRT.QPX.UNIX.NOPE kmf_errno=-5\n");
}

// Catalogues are searched from the latest opened to the earliest. HELLO is in both and the newer
// one wins; ONLY_OLD is missing there, so the search goes on to the older one.
TEST_F(Catalogue, OlderCatalogueStillAnswers) {
  ASSERT_GE(open_fixture("older.kmf"), 0);
  ASSERT_GE(open_fixture("newer.kmf"), 0);
  EXPECT_STREQ(kmf_get_message("KRT.QPX.UNIX.SOVAN.HELLO", "-"), "newer hello");
  EXPECT_STREQ(kmf_get_message("KRT.QPX.UNIX.SOVAN.ONLY_OLD", "-"), "only in older");
}

TEST_F(Catalogue, EmptyDomainIsPushedAndFindsNothing) {
  int fd = open_fixture("empty_domain.kmf");
  ASSERT_GE(fd, 0);
  // A domain without entries is still a domain, so the push succeeds. TOP is then looked up inside
  // it and does not fall back to the parent, where a TOP exists.
  ASSERT_EQ(kmf_push_domain("KRT.QPX.UNIX.EMPTY"), 0);
  EXPECT_STREQ(kmf_get_message("TOP", "-"), "-");
  EXPECT_EQ(kmf_errno, KMF_ENOTFOUND);
  kmf_pop_domain();
  EXPECT_STREQ(kmf_get_message("KRT.QPX.UNIX.TOP", "-"), "top text");
  EXPECT_EQ(kmf_close_file(fd), 0);
}

// While a domain is pushed, tokens are resolved relative to the top of the stack. The steps below
// depend on what is still pushed, so inserting or removing a push or pop changes the later
// expectations.
TEST_F(Catalogue, DomainStack) {
  int fd = open_fixture("main.kmf");
  ASSERT_GE(fd, 0);
  ASSERT_EQ(kmf_push_domain("KRT.QPX.UNIX"), 0);
  EXPECT_STREQ(kmf_get_message("SOVAN.HELLO", "-"), "Hello from main");
  EXPECT_STREQ(kmf_get_message("TOP", "-"), "top text");
  ASSERT_EQ(kmf_push_domain("KRT.QPX.UNIX.SOVAN"), 0);
  EXPECT_STREQ(kmf_get_message("SWAP", "-"), "%2 before %1");
  ASSERT_EQ(kmf_push_domain(""), 0);  // lookups are absolute again
  EXPECT_STREQ(kmf_get_message("HELLO", "-"), "-");
  EXPECT_STREQ(kmf_get_message("KRT.QPX.UNIX.TOP", "-"), "top text");
  kmf_pop_domain();
  EXPECT_STREQ(kmf_get_message("HELLO", "-"), "Hello from main");
  ASSERT_EQ(kmf_push_domain("KRT.QPX.UNIX.SOVAN"), 0);  // borrows the table below
  EXPECT_STREQ(kmf_get_message("ARGS", "-"), "%1|%2|%3");
  // The stack holds UNIX, SOVAN and SOVAN again here. Two pops leave UNIX on top, which is why TOP
  // resolves next.
  kmf_pop_domain();
  kmf_pop_domain();
  EXPECT_STREQ(kmf_get_message("TOP", "-"), "top text");

  // A failed push leaves the stack as it was: UNIX is still on top for the relative lookup of
  // DEEP.INNER.LEAF further down.
  EXPECT_EQ(kmf_push_domain("KRT.QPX.UNIX.TOP"), -1);  // a message, not a domain
  EXPECT_EQ(kmf_errno, KMF_ENOTFOUND);
  EXPECT_EQ(kmf_push_domain("KRT.QPX.UNIX.NONE"), -1);
  EXPECT_EQ(kmf_errno, KMF_ENOTFOUND);

  // Relative to the pushed KRT.QPX.UNIX the full name is 12 + 1 + 250 = 263 characters. The token
  // alone would stay under 255, so the prefix has to be counted as well.
  std::string long_token(250, 'L');
  EXPECT_STREQ(kmf_get_message(long_token.c_str(), "-"), "-");
  EXPECT_EQ(kmf_errno, KMF_ENOMEM);

  // Unlike a push, caching refuses the empty domain. Caching the same domain twice succeeds.
  EXPECT_EQ(kmf_fast_domain(""), -1);
  EXPECT_EQ(kmf_fast_domain("KRT.QPX.UNIX.DEEP.INNER"), 0);
  EXPECT_EQ(kmf_fast_domain("KRT.QPX.UNIX.DEEP.INNER"), 0);
  EXPECT_EQ(kmf_fast_domain("KRT.QPX.UNIX"), 0);  // on the stack: cached in place
  ASSERT_EQ(kmf_push_domain("KRT.QPX.UNIX.DEEP.INNER"), 0);
  EXPECT_STREQ(kmf_get_message("LEAF", "-"), "deep leaf");
  kmf_pop_domain();
  EXPECT_STREQ(kmf_get_message("DEEP.INNER.LEAF", "-"), "deep leaf");  // from the cache

  // UNIX is still on the stack and domains are still cached at this point. Closing their catalogue
  // must remove both kinds of node, as they would otherwise refer to a file that is gone.
  EXPECT_EQ(kmf_close_file(fd), 0);  // drops every node that came from it
  EXPECT_EQ(current_domain, nullptr);
  EXPECT_EQ(domain_cache, nullptr);
  EXPECT_STREQ(kmf_get_message("KRT.QPX.UNIX.TOP", "-"), "-");
  EXPECT_EQ(kmf_errno, KMF_ENOTOPEN);
}

// These files pass the checks made on opening; the damage shows only when a table is read during a
// lookup. In zero_ends.kmf the table merely ends early, so the result is an ordinary
// KMF_ENOTFOUND.
TEST_F(Catalogue, CorruptTables) {
  struct {
    const char *file;
    int error;
  } cases[] = {
      {"shortlen.kmf", KMF_EBADFILE},      {"pastend.kmf", KMF_EBADFILE},
      {"negative.kmf", KMF_EBADFILE},      {"unterminated.kmf", KMF_EBADFILE},
      {"text_past_end.kmf", KMF_EBADFILE}, {"zero_ends.kmf", KMF_ENOTFOUND},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.file);
    int fd = open_fixture(c.file);
    ASSERT_GE(fd, 0);
    EXPECT_STREQ(kmf_get_message("R.GOOD", "-"), "-");
    EXPECT_EQ(kmf_errno, c.error);
    // Pushing R succeeds even though its table is damaged. The same message is then looked up
    // relative to the domain, and must give the same error as the absolute lookup did.
    EXPECT_EQ(kmf_push_domain("R"), 0);
    EXPECT_STREQ(kmf_get_message("GOOD", "-"), "-");
    EXPECT_EQ(kmf_errno, c.error);
    kmf_pop_domain();
    kmf_close_file(fd);
  }
}

// The text refers to arguments by number, while types lists one printf-style conversion per
// argument, in the order they are passed.
struct formatCase {
  const char *text;
  const char *types;
  const char *expected;
};

TEST(Format, NumberedArguments) {
  // Every case gets the arguments "x", 7, "yy", 2.5.
  const formatCase cases[] = {
      {"%2 before %1", "%s%d", "7 before x"},
      {"%1 %3", "%s%d", "x 3"},
      {"100%% %1", "%s", "100% x"},
      {"end%", "%s", "end"},
      {"%a%1", "%s", "ax"},
      {"[%1]", "%5s", "[    x]"},
      {"%1 %2 %3", "%s%d%s", "x 7 yy"},
      {"%4", "%s%d%s%.1f", "2.5"},
      {"%1%2", "%q%s", "Invalidx"},
      {"%1", "%*d", "Invalid"},
      {"%1", "%5000d", "Invalid"},
      {"%1", "%lld", "Invalid"},
      {"%1", "s", "Invalid"},
      {"%1", "%s trailing", "Invalid"},
      {"no args %1", nullptr, "no args 1"},
  };
  for (const formatCase &c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + (c.types ? c.types : "null"));
    // The arguments are variadic, so the types of a new row must match "x", 7, "yy", 2.5 from the
    // left; surplus arguments are ignored. A null buffer with size 0 makes the formatter supply
    // the storage.
    EXPECT_STREQ(kmf_format_string(nullptr, 0, c.text, c.types, "x", 7, "yy", 2.5), c.expected);
  }
  // A null string argument prints as nothing.
  EXPECT_STREQ(kmf_format_string(nullptr, 0, "<%1>", "%s", static_cast<const char *>(nullptr)),
               "<>");
  // The precision pads 1234 to eight digits and # adds the 0x prefix. The l modifier reads a long,
  // hence the L suffix on the argument.
  EXPECT_STREQ(kmf_format_string(nullptr, 0, "%1", "%#.8lx", 0x1234L), "0x00001234");
  EXPECT_STREQ(kmf_format_string(nullptr, 0, "%9|%1", "%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6,
                                 7, 8, 9, 10),
               "9|1");
}

// The size counts the terminating null byte: "abcdef" needs exactly 7. With 5, the buffer keeps
// the four characters that fit, "abcd", but the function returns an empty string, so callers must
// use the return value to notice the overflow.
TEST(Format, CallersBuffer) {
  char buf[8];
  kmf_errno = 0;
  EXPECT_STREQ(kmf_format_string(buf, 7, "abc%1", "%s", "def"), "abcdef");
  EXPECT_EQ(kmf_errno, 0);
  EXPECT_STREQ(kmf_format_string(buf, 5, "abc%1", "%s", "def"), "");
  EXPECT_EQ(kmf_errno, KMF_EOVERFLOW);
  EXPECT_STREQ(buf, "abcd");
  // Reset by hand so that the next check cannot pass on the error left by the previous call.
  kmf_errno = 0;
  // A real buffer of size 0 is an overflow, unlike the null buffer with size 0 used in the tests
  // above.
  EXPECT_STREQ(kmf_format_string(buf, 0, "abc", nullptr), "");
  EXPECT_EQ(kmf_errno, KMF_EOVERFLOW);
}

// The compiler's output read back by the reader.
int run_kmfc(const std::string &args, std::string *err = nullptr) {
  // The shell truncates the error file on every run, so err receives the messages of this run
  // only.
  std::string cmd = std::string(KMFC) + " " + args + " 2>/tmp/kmfc_test.err";
  int status = system(cmd.c_str());
  if (err) {
    std::ifstream in("/tmp/kmfc_test.err");
    std::stringstream s;
    s << in.rdbuf();
    *err = s.str();
  }
  // This is the raw status from system(), so callers only compare it with 0.
  return status;
}

TEST_F(Catalogue, CompilerOutputReadsBack) {
  std::string dir = temp_dir("kmf_test");
  // JOINED shows that adjacent strings and indented continuation lines form one text. After C++
  // unescaping the source holds \t, \\, \", \x41 and \102, which the compiler turns into a tab, a
  // backslash, a quote, A (hex 41) and B (octal 102).
  std::ofstream(dir + "/a.msg") << "# first file\n"
                                   "domain KRT.QPX.UNIX.SOVAN\n"
                                   "PLAIN \"plain text\\n\"\n"
                                   "JOINED \"one \" \"two\"\n"
                                   "       \"\\tthree\\\\\\\"\\x41\\102\"  # comment\n"
                                   "\n"
                                   "domain KRT.QPX.UNIX\n"
                                   "BASE \"base %1\"\n";
  // Reopens the SOVAN domain of the first file, so entries from both sources must be merged into
  // one table. HOLDMON is never declared on its own and has to be created on the way to DEEP.
  std::ofstream(dir + "/b.msg") << "domain KRT.QPX.UNIX.SOVAN\n"
                                   "SECOND \"from b\"\n"
                                   "domain KRT.QPX.UNIX.HOLDMON.DEEP\n"
                                   "X \"deep x\"\n";
  ASSERT_EQ(run_kmfc("-r KRT.QPX.UNIX -o " + dir + "/out.kmf " + dir + "/a.msg " + dir + "/b.msg"),
            0);
  ASSERT_GE(kmf_open_thisfile("out.kmf", "x", (dir + "/%N").c_str()), 0);
  struct {
    const char *token, *expected;
  } cases[] = {
      {"KRT.QPX.UNIX.SOVAN.PLAIN", "plain text\n"},
      {"KRT.QPX.UNIX.SOVAN.JOINED", "one two\tthree\\\"AB"},
      {"KRT.QPX.UNIX.SOVAN.SECOND", "from b"},
      {"KRT.QPX.UNIX.BASE", "base %1"},
      {"KRT.QPX.UNIX.HOLDMON.DEEP.X", "deep x"},
  };
  for (auto &c : cases) EXPECT_STREQ(kmf_get_message(c.token, "-"), c.expected) << c.token;
}

TEST(Compiler, RejectsBadSources) {
  struct {
    const char *what;
    std::string source;
    const char *message;
  } cases[] = {
      {"defined twice", "domain R.A\nM \"1\"\nM \"2\"\n", ":3: M defined twice"},
      {"outside the root", "domain S.A\nM \"1\"\n", ":1: domain S.A is not below the root R"},
      {"before a domain", "M \"1\"\n", ":1: message before any domain line"},
      {"unknown escape", "domain R\nM \"\\q\"\n", ":2: unknown escape \\q"},
      {"unterminated", "domain R\nM \"abc\n", ":2: unterminated string"},
      {"no text", "domain R\nM\n", ":2: quoted text expected"},
      {"stray continuation", "domain R\n  \"x\"\n", ":2: continuation without a message"},
      {"bad name", "domain R\nM.N \"x\"\n", ":2: bad message name 'M.N'"},
      {"name too long", "domain R\n" + std::string(119, 'N') + " \"x\"\n",
       ":2: bad message name"},
      {"name and domain clash", "domain R\nA \"x\"\ndomain R.A\nB \"y\"\n",
       ":3: A is already a message"},
  };
  std::string dir = temp_dir("kmf_test");
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(dir + "/bad.msg") << c.source;
    std::string err;
    EXPECT_NE(run_kmfc("-r R -o " + dir + "/out.kmf " + dir + "/bad.msg", &err), 0);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  std::string err;
  // A root of 29 characters is one over the limit. The leftover bad.msg is faulty too, so the
  // failing status proves little alone; the message check shows that the root was refused.
  EXPECT_NE(run_kmfc("-r " + std::string(29, 'R') + " -o " + dir + "/o.kmf " + dir + "/bad.msg",
                     &err),
            0);
  EXPECT_NE(err.find("root domain longer than 28"), std::string::npos) << err;
}

// A name is written only when its padded entry fits the signed length byte:
// every name the compiler accepts reads back, and so does the entry after it.
TEST_F(Catalogue, NameLengthsAroundTheLimit) {
  // The limit lies between 115 and 116 and applies equally to message names and to single
  // components of a domain.
  struct {
    size_t length;
    bool accepted;
  } cases[] = {{1, true}, {112, true}, {113, true}, {114, true}, {115, true},
               {116, false}, {117, false}, {118, false}, {119, false}};
  std::string dir = temp_dir("kmf_test");
  for (const auto &c : cases) {
    for (bool as_domain : {false, true}) {
      std::string name(c.length, 'N');
      SCOPED_TRACE(std::to_string(c.length) + (as_domain ? " as a domain" : " as a message"));
      // The second "domain R.D" line puts ZZ in the same table as the long name in both variants.
      // A wrong entry length would throw off the step to the next entry and lose ZZ.
      std::ofstream(dir + "/len.msg")
          << (as_domain ? "domain R.D." + name + "\nM \"in it\"\n"
                        : "domain R.D\n" + name + " \"long name\"\n")
          << "domain R.D\nZZ \"after\"\n";
      std::string err;
      int status = run_kmfc("-r R -o " + dir + "/len.kmf " + dir + "/len.msg", &err);
      if (!c.accepted) {
        EXPECT_NE(status, 0);
        EXPECT_NE(err.find("len.msg:" + std::string(as_domain ? "1" : "2") + ": bad "),
                  std::string::npos)
            << err;
        EXPECT_NE(err.find("longer than 115 characters"), std::string::npos) << err;
        continue;
      }
      ASSERT_EQ(status, 0) << err;
      int fd = kmf_open_thisfile("len.kmf", "x", (dir + "/%N").c_str());
      ASSERT_GE(fd, 0);
      std::string token = as_domain ? "R.D." + name + ".M" : "R.D." + name;
      EXPECT_STREQ(kmf_get_message(token.c_str(), "-"), as_domain ? "in it" : "long name");
      EXPECT_STREQ(kmf_get_message("R.D.ZZ", "-"), "after");
      // The next pass overwrites len.kmf, so this catalogue is closed first.
      kmf_close_file(fd);
    }
  }
}

// A message whose whole token is longer than a lookup takes is refused.
TEST(Compiler, TokenLengthLimit) {
  std::string dir = temp_dir("kmf_test");
  // The length is 2 + 100 + 1 + 100 + 2 = 205. It is split into parts that each stay below the
  // limit for a single name, so only the total can be refused.
  std::string domain = "R." + std::string(100, 'A') + "." + std::string(100, 'B') + ".C";
  for (size_t name_length : {49, 50}) {
    SCOPED_TRACE(name_length);
    std::ofstream(dir + "/tok.msg") << "domain " << domain << "\n"
                                    << std::string(name_length, 'M') << " \"x\"\n";
    std::string err;
    int status = run_kmfc("-r R -o " + dir + "/tok.kmf " + dir + "/tok.msg", &err);
    // 205 + 1 + 49 = 255 is accepted, and 50 makes 256, one too many.
    if (domain.size() + 1 + name_length <= 255) {
      EXPECT_EQ(status, 0) << err;
    } else {
      EXPECT_NE(status, 0);
      EXPECT_NE(err.find("tok.msg:2: "), std::string::npos) << err;
      EXPECT_NE(err.find("is longer than 255 characters"), std::string::npos) << err;
    }
  }
}

}  // namespace
