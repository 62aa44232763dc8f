// Terminal set-up against terminfo entries compiled with tic for the test, the
// scan-code escape parser and the string helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "child_run.h"
#include "kcs_fixture.h"
#include "termsetup.h"
#include "vxlstring.h"

namespace {

// Terminal descriptions of the cases; the base lines give cursor addressing and
// clearing.
constexpr char terminfo_source[] = R"(vxbase|cursor addressing and clearing,
	cup=\E[%i%p1%d;%p2%dH, clear=\E[H\E[J, el=\E[K,
vxfull|scrolling regions and scan-code escapes,
	csr=\E[%i%p1%d;%p2%dr, ind=^J, ri=\EM,
	scesc=\130\340\070, scesa=\073\052\035, use=vxbase,
vxlines|line insert and delete,
	dl1=\E[M, il1=\E[L, scesc=\130, use=vxbase,
vxnoscroll|scrolling region without reverse scroll and no line insert,
	csr=\E[%i%p1%d;%p2%dr, ind=^J, dl1=\E[M, use=vxbase,
vxnocup|no cursor addressing,
	clear=\E[H\E[J, el=\E[K, csr=\E[%i%p1%d;%p2%dr, ind=^J, ri=\EM,
vxswitch|switches to vxlines,
	pctrm=\:LRC_OK\:\:USE_TERM=vxlines\:, use=vxbase,
vxnocolon|switch without the closing colon,
	pctrm=\:LRC_OK\:\:USE_TERM=vxlines, use=vxfull,
vxlongname|switch to a name of 18 characters,
	pctrm=\:USE_TERM=abcdefghijklmnopqr\:, use=vxfull,
vxbadswitch|switch to a terminal that does not exist,
	pctrm=\:USE_TERM=nosuchterm\:, use=vxbase,
)";

// Compiles the descriptions once for the suite and runs each case in a child process. The terminal
// set-up is kept for the life of a process: a second setup_term answers 0 without loading
// anything, so two terminals can't be tried in one process.
class TermSetup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, so that the directory object outlives this function and the compiled entries are
    // there for the tests that follow.
    static TempDir dir;
    terminfo = dir.path + "/terminfo";
    std::string source = dir.path + "/test.src";
    std::ofstream(source) << terminfo_source;
    std::string cmd = "tic -o " + terminfo + " " + source;
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
  }
  static ChildResult in_child(const char *term, const std::function<void()> &body) {
    ChildEnv env = {{"TERMINFO", terminfo.c_str()}};
    // A null term adds no TERM at all, which is a different case from TERM set to the empty
    // string.
    if (term) env.push_back({"TERM", term});
    return run_child({"TERM", "TERMINFO", "TERMINFO_DIRS"}, env, body);
  }
  static std::string terminfo;
};
std::string TermSetup::terminfo;

TEST_F(TermSetup, LoadsAndChecksCapabilities) {
  struct Case {
    const char *term;  // nullptr: unset
    // The result of setup_term: 0 for a loaded description, 1 when TERM is unset or empty, 2 when
    // there is no description of that name.
    int setup;
    const char *name;
    int caps;
    int scroll_region;  // 9: left unchanged
  };
  // vxswitch ends up as vxlines because of USE_TERM in its pctrm string. The switch is ignored
  // when the closing colon is absent or the name has 18 characters, but a well-formed switch to an
  // unknown name fails with 2 and reports that name. vxnoscroll has a region but no reverse
  // scroll, so scroll_region is 0, and without il1 the check then fails. vxnocup fails before
  // scroll_region is set.
  const Case cases[] = {
      {nullptr, 1, "", 1, 9},
      {"", 1, "", 1, 9},
      {"nosuchterm", 2, "nosuchterm", 1, 9},
      {"vxfull", 0, "vxfull", 0, 1},
      {"vxlines", 0, "vxlines", 0, 0},
      {"vxnoscroll", 0, "vxnoscroll", 1, 0},
      {"vxnocup", 0, "vxnocup", 1, 9},
      {"vxswitch", 0, "vxlines", 0, 0},
      {"vxnocolon", 0, "vxnocolon", 0, 1},
      {"vxlongname", 0, "vxlongname", 0, 1},
      {"vxbadswitch", 2, "nosuchterm", 1, 9},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.term ? c.term : "TERM unset");
    ChildResult r = in_child(c.term, [&] {
      const char *name = "untouched";
      EXPECT_EQ(setup_term(&name), c.setup);
      EXPECT_STREQ(name, c.name);
      // 9 is neither of the two answers, so it shows whether check_term_caps stored one.
      int scroll = 9;
      EXPECT_EQ(check_term_caps(&scroll), c.caps);
      EXPECT_EQ(scroll, c.scroll_region);
      if (c.setup == 0) {
        // The second call succeeds without storing a name, so a caller must keep the one from the
        // first call.
        const char *again = "untouched";
        EXPECT_EQ(setup_term(&again), 0);
        EXPECT_STREQ(again, "untouched");
      }
    });
    // Failed expectations inside the child are counted in that process alone; its exit status
    // carries them to this one.
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST_F(TermSetup, ScanCodeEscapesFromTheDescription) {
  struct Case {
    const char *term;
    scancodeEscapes expected;
  };
  // The strings are octal: \130\340\070 is 0x58 0xe0 0x38, the key 0x58 with right Alt, and
  // \073\052\035 is 0x3b 0x2a 0x1d, the key 0x3b with left Shift and Ctrl. A key without modifiers
  // keeps the default mask SCAN_CTRL, as in vxlines. With neither string, as in vxbase, the key is
  // 1 and there is no second escape.
  const Case cases[] = {
      {"vxfull", {SCAN_RALT, SCAN_LSHIFT | SCAN_CTRL, 0x58, 0x3b, {0, 0}}},
      {"vxlines", {SCAN_CTRL, 0, 0x58, 0, {0, 0}}},
      {"vxbase", {SCAN_CTRL, 0, 1, 0, {0, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.term);
    ChildResult r = in_child(c.term, [&] {
      const char *name;
      ASSERT_EQ(setup_term(&name), 0);
      scancodeEscapes got;
      // Filled with a value that none of the expected fields has, so a field that
      // get_scancode_escapes leaves unset is noticed.
      memset(&got, 0xee, sizeof got);
      get_scancode_escapes(&got);
      EXPECT_EQ(got.mask, c.expected.mask);
      EXPECT_EQ(got.alt_mask, c.expected.alt_mask);
      EXPECT_EQ(got.key, c.expected.key);
      EXPECT_EQ(got.alt_key, c.expected.alt_key);
    });
    EXPECT_EQ(r.status, 0) << r.err;
  }
}

TEST(ScanCodeEscape, Parser) {
  struct Case {
    const char *name;
    const char *sequence;
    uint8_t key;
    uint32_t mask;
  };
  // The first byte is the key and the rest are modifiers. 0xe0 turns the next modifier into its
  // extended form: in 3b e0 10 1d the unknown 0x10 leaves the prefix waiting, so 0x1d counts as
  // right Ctrl, while in 3b e0 2a 2a the second 0x2a is the plain Shift again.
  const Case cases[] = {
      {"right Alt", "\x58\xe0\x38", 0x58, SCAN_RALT},
      {"key alone keeps the mask", "\x58", 0x58, 0x1234},
      {"all plain modifiers", "\x3b\x1d\x2a\x36\x38", 0x3b, 0x17},
      {"all extended modifiers", "\x3b\xe0\x1d\xe0\x2a\xe0\x36\xe0\x38", 0x3b, 0xe8},
      {"other byte keeps the prefix", "\x3b\xe0\x10\x1d", 0x3b, SCAN_RCTRL},
      {"prefix used once", "\x3b\xe0\x2a\x2a", 0x3b, SCAN_EXT_LSHIFT | SCAN_LSHIFT},
      {"no modifier", "\x3b\x10\x11", 0x3b, 0x1234},
      {"null", nullptr, 0x99, 0x1234},
      {"empty", "", 0x99, 0x1234},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t key = 0x99;
    // Modifiers replace this mask and are not added to it: the plain ones give 0x17, not 0x1237.
    // Without a modifier it stays as it was, and a null or empty sequence leaves the key alone
    // too.
    uint32_t mask = 0x1234;
    parse_scancode_esc(c.sequence, &key, &mask);
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(mask, c.mask);
  }
}

TEST(StringHelpers, FindCopyAppend) {
  const char *hay = "abcd";
  // The text sought comes first, the reverse of strstr, and an empty one is not found, where
  // strstr would return the start of the text.
  EXPECT_EQ(strfind("cd", hay), hay + 2);
  EXPECT_EQ(strfind("ab", hay), hay);
  EXPECT_EQ(strfind("x", hay), nullptr);
  EXPECT_EQ(strfind("", hay), nullptr);
  EXPECT_EQ(strfind("a", ""), nullptr);
  EXPECT_EQ(strfind(nullptr, hay), nullptr);
  EXPECT_EQ(strfind("a", static_cast<const char *>(nullptr)), nullptr);

  struct Case {
    const char *name;
    const char *start;  // what `to` holds first
    const char *from;
    int op;             // 0 cpy, 1 cat, 2 ncpy, 3 ncat
    // For ncpy the most characters to copy, not counting the terminator. For ncat the limit on the
    // whole resulting text: "ab" and "cdef" with 4 give "abcd", and a text already longer than
    // that stays as it is.
    size_t n;
    const char *result;
  };
  const Case cases[] = {
      {"copy", "old", "abc", 0, 0, "abc"},
      {"append", "ab", "cde", 1, 0, "abcde"},
      {"bounded copy cuts", "old", "abcde", 2, 3, "abc"},
      {"bounded copy of a short text", "old", "ab", 2, 3, "ab"},
      {"bounded copy of nothing", "old", "abc", 2, 0, ""},
      {"bounded append cuts", "ab", "cdef", 3, 4, "abcd"},
      {"bounded append, already full", "abcd", "ef", 3, 4, "abcd"},
      {"bounded append, already over", "abcdef", "gh", 3, 4, "abcdef"},
      {"bounded append fits", "ab", "c", 3, 4, "abc"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    char to[16];
    // The bytes behind the start text are not zero, so a function that writes past its end must
    // add its own terminator, as when "cde" is appended to "ab".
    memset(to, 'X', sizeof to);
    strcpy(to, c.start);
    char *end = nullptr;
    switch (c.op) {
      case 0: end = strcpy_end(to, c.from); break;
      case 1: end = strcat_end(to, c.from); break;
      case 2: end = strncpy_end(to, c.from, c.n); break;
      case 3: end = strncat_end(to, c.from, c.n); break;
    }
    EXPECT_STREQ(to, c.result);
    // The returned pointer addresses the terminator, so calls can be chained without measuring the
    // text again.
    EXPECT_EQ(end, to + strlen(c.result));
    EXPECT_EQ(strend(to), end);
  }
}

}  // namespace
