// keyterm as a process under the test as its parent, typed into through a
// pipe: the key actions of the escape-sequence mode, the scancode mode, the
// hot keys, the code-page change, the node's failures and the start.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "keyterm_process.h"

namespace {

using vkbdscript::Mode;

struct typed {
  const char *bytes;
  const char *sent;
};

class Keyterm : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(keyterm_prepare(&p)); }
  void TearDown() override { keyterm_cleanup(&p); }

  // Each case typed after the previous one's codes were all written.
  void run(const std::vector<typed> &cases) {
    for (const typed &c : cases) {
      keyboard_node_clear(&p.node);
      keyterm_type(&p, c.bytes);
      std::string sent = keyterm_wait_sent(&p, c.sent);
      if (!*c.sent) {
        keyterm_settle(&p);
        sent = keyterm_sent(&p);
      }
      EXPECT_EQ(sent, c.sent) << "typed " << ::testing::PrintToString(std::string(c.bytes));
    }
  }
  void expect_sent(const char *sent) { EXPECT_EQ(keyterm_wait_sent(&p, sent), sent); }
  void expect_quiet() {
    keyterm_settle(&p);
    EXPECT_EQ(keyterm_sent(&p), "");
  }
  // The node refuses what `typed` sends (with kRefuse, after `allowance`
  // bytes); then it takes again, and `next` is typed.
  void refuse_then_type(Mode mode, unsigned allowance, const char *typed, const char *next) {
    keyboard_node_mode(&p.node, mode);
    keyboard_node_allow(&p.node, allowance);
    keyterm_type(&p, typed);
    EXPECT_TRUE(hktest::eventually([&] { return keyboard_node_log(&p.node).failed >= 1; }));
    keyboard_node_mode(&p.node, Mode::kTake);
    keyterm_type(&p, next);
  }
  std::string log_text() {
    std::ifstream in(p.dir + "/kt.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  keytermProcess p;
};

#define ESC "\033"

TEST_F(Keyterm, KeyActions) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm-keys", 'a'));
  run({
      {ESC "k", "3A BA"},            // Caps Lock
      {ESC "s", "46 C6"},            // Scroll Lock
      {ESC "<", "56 D6"},            // the 102nd key
      {ESC ".", "4C CC"},            // keypad 5
      {ESC "e", "4F CF"},            // keypad End
      {ESC "E", "E0 4F E0 CF"},      // cursor-pad End
      {ESC "^", "E0 1C E0 9C"},      // keypad Enter
      {ESC "*" ESC "-" ESC "+", "37 B7 4A CA 4E CE"},
      {ESC ESC, "01 81"},
      {ESC "=", "36 B6"},            // system request
      {ESC "\t", ""},                // device information: nothing to send
      {ESC " ", ""},                 // all keys up, none held
      // Keypad slash with the Shifts lifted around it.
      {ESC "&", "E0 35 E0 B5"},
      {ESC "z" ESC "&", "2A E0 AA E0 35 E0 B5 E0 2A AA"},
      {ESC "/" ESC "&", "36 E0 B6 E0 35 E0 B5 E0 36 B6"},
      // Each modifier for the next key, and several released in order.
      {ESC "C" "x", "E0 1D 2D AD E0 9D"},
      {ESC "A" "x", "E0 38 2D AD E0 B8"},
      {ESC "a" "x", "38 2D AD B8"},
      {ESC "/" "x", "36 2D AD B6"},
      {ESC "c" ESC "a" ESC "z" "x", "1D 38 2A 2D AD B8 9D AA"},
      {ESC "A" ESC "C" ESC "/" ESC " ", "E0 38 E0 1D 36 E0 B8 E0 9D B6"},
      {ESC "c" ESC "\t", "1D 9D"},
      // The cursor pad with Num Lock on and a Shift held: the key alone.
      {ESC "n", "45 C5"},
      {ESC "z" ESC "OD", "2A E0 4B E0 CB AA"},
      {ESC "n", "45 C5"},
      // Ctrl for a hot key is released, not forgotten.
      {ESC "c" ESC "\x12", "1D 9D"},
      // Characters: Shift, Ctrl, Alt and the keypad digits.
      {"?\"@", "2A 35 B5 AA 2A 28 A8 AA 2A 03 83 AA"},
      {"\x1c\x1d\x1e\x1f", "1D 2B AB 9D 1D 1B 9B 9D 1D 07 87 9D 1D 0C 8C 9D"},
      {"\x08\x7f", "0E 8E 0E 8E"},  // DEL is the description's Backspace
  });
  keyboard_node_clear(&p.node);
  keyterm_type(&p, std::string("\0", 1));
  expect_sent("1D 03 83 9D");
}

// Under Ctrl the alternate intro '=' starts the intro scheme; with Ctrl and
// Alt, Print Screen leaves the system request pending for the next key.
TEST_F(Keyterm, AlternateIntroUnderCtrl) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm-eqesc", 'a'));
  run({
      {"=", "0D 8D"},
      {ESC "c" "=1", "1D 3B BB 9D"},
      {ESC "c" ESC "a" ESC "r1", "1D 38 3B BB B8 9D"},
      {ESC "c" ESC "r", "1D E0 37 E0 B7 9D"},
  });
}

TEST_F(Keyterm, DescriptionWithoutBackspaceTypesDelete) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm", 'a'));
  run({{"\x7f", "53 D3"}, {ESC "1", "3B BB"}});
}

TEST_F(Keyterm, RedrawAndFlipGoToCrt) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm-keys", 'a', true));
  keyterm_type(&p, ESC "\x12");
  EXPECT_TRUE(hktest::eventually([&] { return keyterm_crt_signals(&p) == "16"; })) << p.crt_seen;
  keyterm_type(&p, ESC "\x15");
  EXPECT_TRUE(hktest::eventually([&] { return keyterm_crt_signals(&p) == "16 8"; })) << p.crt_seen;
  expect_quiet();
  EXPECT_EQ(parent_signals.redraw + parent_signals.flip, 0);
}

TEST_F(Keyterm, EndAsksDosToEnd) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm-keys", 'a'));
  keyterm_type(&p, ESC "\x0b" "a");
  EXPECT_TRUE(hktest::eventually([&] { return parent_signals.end == 1; }));
  expect_sent("1E 9E");
}

TEST_F(Keyterm, WithoutCrtRedrawAndFlipSignalNobody) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm-keys", 'a'));
  keyterm_type(&p, ESC "\x12" ESC "\x15" "a");
  expect_sent("1E 9E");
  EXPECT_EQ(parent_signals.redraw + parent_signals.flip, 0) << "a process id of 0 is no process";
}

// The shell and the suspend: keyterm asks dos and sends nothing until 16.
TEST_F(Keyterm, ShellAndSuspendWaitForContinue) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm-keys", 'a'));
  struct request {
    const char *keys;
    volatile sig_atomic_t *count;
  };
  for (request r : {request{ESC "\x06", &parent_signals.shell}, request{ESC "\x1a", &parent_signals.suspend}}) {
    keyboard_node_clear(&p.node);
    keyterm_type(&p, std::string("b") + r.keys);
    ASSERT_TRUE(hktest::eventually([&] { return *r.count == 1; })) << r.keys;
    EXPECT_EQ(keyterm_sent(&p), "30 B0") << "what came before the request is sent";
    keyterm_type(&p, "a");
    expect_sent("30 B0");
    keyterm_settle(&p);
    EXPECT_EQ(keyterm_sent(&p), "30 B0") << "nothing while dos has the terminal";
    // dos pauses keyterm meanwhile: still the one wait.
    kill(p.pid, SIGIOT);
    keyterm_settle(&p);
    kill(p.pid, 16);
    expect_sent("30 B0 1E 9E");
  }
}

TEST_F(Keyterm, ContinueBeforeTheWaitIsNotLost) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm-keys", 'a'));
  answer_at_once = 1;
  keyterm_type(&p, ESC "\x06" "a");
  expect_sent("1E 9E");
  EXPECT_EQ(parent_signals.shell, 1);
}

TEST_F(Keyterm, PauseFromDosUntilContinue) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm-keys", 'a'));
  keyterm_type(&p, "a");
  expect_sent("1E 9E");
  kill(p.pid, SIGIOT);
  keyterm_settle(&p);
  keyterm_type(&p, "b");
  keyterm_settle(&p);
  EXPECT_EQ(keyterm_sent(&p), "1E 9E");
  kill(p.pid, 16);
  expect_sent("1E 9E 30 B0");
}

TEST_F(Keyterm, ScancodeMode) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm", 'k', true));
  run({
      {"\x1e\x9e", "1E 9E"},
      {"\xe0\x48\xe0\xc8", "E0 48 E0 C8"},
      // Ctrl+Esc, release, Esc again: the Esc key itself.
      {"\x1d\x01\x81\x01", "1D 01"},
      {"\x81\x9d", "81 9D"},
      // Ctrl+Esc, then a key that is no hot key: Esc first (its break when released).
      {"\x1d\x01\x81\x1e", "1D 01 81 1E"},
      {"\x9e\x9d", "9E 9D"},
      {"\x1d\x01\x1e", "1D 01 1E"},
      {"\x9e\x81\x9d", "9E 81 9D"},
      // A repeated make while Esc is down passes nothing; another key's break passes.
      {"\x1d\x01\x01\x9e\x81\x01", "1D 9E 01"},
      {"\x9d", "9D"},
      // Esc with the right Ctrl (0x08) is not the escape.
      {"\xe0\x1d\x01\x81\xe0\x9d", "E0 1D 01 81 E0 9D"},
  });
  // Ctrl+Esc R: no bytes for Esc or R, crt redraws.
  keyboard_node_clear(&p.node);
  keyterm_type(&p, "\x1d\x01\x81\x13");
  expect_sent("1D");
  EXPECT_TRUE(hktest::eventually([&] { return keyterm_crt_signals(&p) == "16"; })) << p.crt_seen;
  // Ctrl still held: Esc again, U flips the view.
  keyterm_type(&p, "\x93\x1d\x01\x16\x96\x81\x9d");
  expect_sent("1D 93 1D 96 81 9D");
  EXPECT_TRUE(hktest::eventually([&] { return keyterm_crt_signals(&p) == "16 8"; })) << p.crt_seen;
}

// F and Z release every held modifier after dos lets keyterm go on, in the
// order left Shift, its prefixed form, right Shift, its prefixed form, left
// Ctrl, right Ctrl, left Alt, right Alt. E0 1D sets the right Ctrl.
TEST_F(Keyterm, ScancodeShellAndSuspendReleaseTheModifiers) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm", 'k'));
  keyterm_type(&p, "\x1d\x01\xe0\x1d\x21");
  ASSERT_TRUE(hktest::eventually([&] { return parent_signals.shell == 1; }));
  expect_sent("1D E0 1D");
  keyterm_settle(&p);
  EXPECT_EQ(keyterm_sent(&p), "1D E0 1D");
  kill(p.pid, 16);
  expect_sent("1D E0 1D 9D E0 9D");
  keyboard_node_clear(&p.node);
  keyterm_type(&p, "\x1d\x01\x2a\xe0\x2a\x36\xe0\x36\x38\xe0\x38\xe0\x1d\x2c");
  ASSERT_TRUE(hktest::eventually([&] { return parent_signals.suspend == 1; }));
  kill(p.pid, 16);
  expect_sent("1D 2A E0 2A 36 E0 36 38 E0 38 E0 1D AA E0 AA B6 E0 B6 9D E0 9D B8 E0 B8");
}

TEST_F(Keyterm, ScancodeHotKeysToDos) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm", 'k'));
  // Without crt, R and U signal nobody.
  keyterm_type(&p, "\x1d\x01\x13\x01\x16\x9d");
  expect_sent("1D 9D");
  EXPECT_EQ(parent_signals.redraw + parent_signals.flip, 0);
  keyboard_node_clear(&p.node);
  keyterm_type(&p, "\x1d\x01\x25\xa5\x9d");
  ASSERT_TRUE(hktest::eventually([&] { return parent_signals.end == 1; }));
  expect_sent("1D A5 9D");
  keyterm_type(&p, "\x1d\x01\x2c");
  ASSERT_TRUE(hktest::eventually([&] { return parent_signals.suspend == 1; }));
  keyterm_type(&p, "\x1e");
  keyterm_settle(&p);
  EXPECT_EQ(keyterm_sent(&p), "1D A5 9D 1D") << "nothing while suspended";
  kill(p.pid, 16);
  expect_sent("1D A5 9D 1D 9D 1E");
}

TEST_F(Keyterm, ScancodeAlternateEscape) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm-altesc", 'k', true));
  keyterm_type(&p, "\x1d\x46\x16\x9d");
  expect_sent("1D 9D");
  EXPECT_TRUE(hktest::eventually([&] { return keyterm_crt_signals(&p) == "8"; })) << p.crt_seen;
}

// A node that refuses a write loses those bytes; a modifier release among
// them is made good before the next key, except for what keyterm holds.
TEST_F(Keyterm, RefusedWritesLoseBytesAndReleaseModifiers) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm-keys", 'a'));
  struct refusal {
    Mode mode;
    unsigned allowance;  // bytes still taken
    const char *typed, *next, *sent;
  };
  for (const refusal &r : {
           refusal{Mode::kRefuse, 0, "A", "b", "AA B6 9D E0 9D B8 E0 B8 30 B0"},
           // The Shift make taken, its break refused.
           refusal{Mode::kRefuse, 2, "A", "b", "2A 1E AA B6 9D E0 9D B8 E0 B8 30 B0"},
           // No release among the dropped bytes: nothing to make good.
           refusal{Mode::kZero, 0, "b", "c", "2E AE"},
       }) {
    keyboard_node_clear(&p.node);
    refuse_then_type(r.mode, r.allowance, r.typed, r.next);
    expect_sent(r.sent);
  }
}

TEST_F(Keyterm, RefusedReleaseSparesTheHeldModifiers) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm", 'k'));
  keyterm_type(&p, "\x2a\x1d");
  expect_sent("2A 1D");
  refuse_then_type(Mode::kRefuse, 0, "\x9d", "\x1e");
  expect_sent("2A 1D B6 9D E0 9D B8 E0 B8 1E");
}

TEST_F(Keyterm, PartialAndInterruptedWritesGoOn) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm-keys", 'a'));
  keyboard_node_mode(&p.node, Mode::kPartial);
  keyterm_type(&p, "A");
  expect_sent("2A 1E 9E AA");
  EXPECT_GE(keyboard_node_log(&p.node).writes, 2u);
  keyboard_node_clear(&p.node);
  keyboard_node_mode(&p.node, Mode::kEintrOnce);
  keyterm_type(&p, "b");
  expect_sent("30 B0");
  EXPECT_EQ(keyboard_node_log(&p.node).failed, 1u);
}

TEST_F(Keyterm, BadDescriptorEndsKeytermAndTheSession) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm-keys", 'a'));
  keyboard_node_mode(&p.node, Mode::kBadf);
  keyterm_type(&p, "a");
  EXPECT_EQ(keyterm_wait_exit(&p), 0);
  EXPECT_TRUE(hktest::eventually([&] { return parent_signals.end == 1; }));
}

TEST_F(Keyterm, CodePageChangeSwitchesTheTables) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm-keys", 'a'));
  keyterm_type(&p, "\xf8" "a");  // host o-slash: none in page 437
  ASSERT_TRUE(hktest::eventually([&] {
    std::string sent = keyterm_sent(&p);
    return sent.size() > 6 && sent.compare(sent.size() - 6, 6, " 1E 9E") == 0;
  })) << keyterm_sent(&p);
  std::string before = keyterm_sent(&p);
  keyboard_node_clear(&p.node);
  keyboard_node_page(&p.node, 850);
  kill(p.pid, SIGTRAP);
  EXPECT_TRUE(hktest::eventually([&] { return keyboard_node_log(&p.node).page_requests == 1; }));
  EXPECT_EQ(keyboard_node_log(&p.node).page_task, uint32_t(getpid())) << "asked for dos's session";
  keyterm_type(&p, "\xf8");
  const char *page850 = "38 4F CF 4C CC 4C CC B8";  // 0x9B in page 850
  EXPECT_EQ(keyterm_wait_sent(&p, page850), page850);
  EXPECT_EQ(before.find(page850), std::string::npos) << before;
  // A refused request and the same page again leave the tables.
  keyboard_node_clear(&p.node);
  keyboard_node_mode(&p.node, Mode::kNoSession);
  kill(p.pid, SIGTRAP);
  EXPECT_TRUE(hktest::eventually([&] { return keyboard_node_log(&p.node).page_requests == 1; }));
  keyboard_node_mode(&p.node, Mode::kTake);
  kill(p.pid, SIGTRAP);
  keyterm_type(&p, "\xf8");
  EXPECT_EQ(keyterm_wait_sent(&p, page850), page850);
}

TEST_F(Keyterm, AttachedOnceAndEndsOnTerm) {
  ASSERT_TRUE(keyterm_start(&p, "vxterm-keys", 'a'));
  keyterm_type(&p, "a");
  expect_sent("1E 9E");
  EXPECT_EQ(keyboard_node_log(&p.node).attaches, 1u);
  // The end of the input leaves keyterm waiting for a signal.
  close(p.in);
  p.in = -1;
  keyterm_settle(&p);
  kill(p.pid, SIGTERM);
  EXPECT_EQ(keyterm_wait_exit(&p), 0);
  EXPECT_EQ(parent_signals.end, 0);
}

TEST_F(Keyterm, StartFailures) {
  struct start {
    const char *term;
    std::vector<std::string> args;
    const char *message;
  };
  for (const start &s : std::vector<start>{
           {"vxterm", {}, "Wrong arguments"},
           {"vxterm", {"0", "3", "0"}, "Wrong arguments"},
           {"vxterm", {"0", "3", "-1", "a"}, "Wrong arguments"},  // no process group, nor every process
           {"vxterm", {"0", "3", "0x1", "a"}, "Wrong arguments"},
           {nullptr, {"0", "3", "0", "a"}, "TERM is not set"},
           {"no-such-terminal", {"0", "3", "0", "a"}, "Cannot set up the terminal 'no-such-terminal'"},
       }) {
    ASSERT_TRUE(keyterm_start(&p, s.term, 'a', false, s.args));
    EXPECT_EQ(keyterm_wait_exit(&p), 10) << s.message;
    EXPECT_NE(p.errors.find(s.message), std::string::npos) << p.errors;
    p.errors.clear();
  }
}

TEST_F(Keyterm, ReadErrorEndsTheSession) {
  int dir = open("/", O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  ASSERT_TRUE(keyterm_start(&p, "vxterm-keys", 'a', false, std::nullopt, {}, dir));
  close(dir);
  EXPECT_EQ(keyterm_wait_exit(&p), 0);
  EXPECT_NE(p.errors.find("Cannot read the keyboard"), std::string::npos) << p.errors;
  EXPECT_TRUE(hktest::eventually([&] { return parent_signals.end == 1; }));
}

TEST_F(Keyterm, TableDumpWithLogMaskSix) {
  std::string log = "KEYTERM_LOG=6:" + p.dir + "/kt.log";
  ASSERT_TRUE(keyterm_start(&p, "vxterm-keys", 'a', false, std::nullopt, {log}));
  keyterm_type(&p, "a");
  expect_sent("1E 9E");
  std::string text = log_text();
  EXPECT_NE(text.find("max_len=7, use_ti=1"), std::string::npos) << text;
  EXPECT_NE(text.find("41: 2a 1e 9e aa"), std::string::npos);
  EXPECT_NE(text.find(" 0 KEY__F1            31 <\\033OP> 3b bb 0"), std::string::npos);
  EXPECT_NE(text.find("57 KEY__INTRO_ESC     00 <> 19"), std::string::npos);
}

}  // namespace
