// The escape-sequence mode in a tmux pane: the keys tmux sends for what is
// typed, and the scan codes keyterm writes to the recording keyboard node.
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "keyterm_process.h"

namespace {

struct keyCase {
  const char *keys;  // tmux send-keys arguments
  const char *sent;  // the scan codes written
};

class TmuxKeys : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(keyterm_prepare(&p)); }
  void TearDown() override { keyterm_cleanup(&p); }

  void run(const char *term, const std::vector<keyCase> &cases) {
    ASSERT_TRUE(keyterm_start_tmux(&p, term)) << term;
    for (const keyCase &c : cases) {
      keyboard_node_clear(&p.node);
      ASSERT_TRUE(keyterm_send_keys(&p, c.keys)) << c.keys;
      EXPECT_EQ(keyterm_wait_sent(&p, c.sent), c.sent) << term << ": " << c.keys;
    }
  }
  keytermProcess p;
};

// TERM=screen as ncurses describes it: its cursor and function keys.
TEST_F(TmuxKeys, ScreenTerminal) {
  run("screen", {
                    {"A", "2A 1E 9E AA"},
                    {"'~'", "2A 29 A9 AA"},
                    {"a", "1E 9E"},
                    {"Enter", "1C 9C"},
                    {"Tab", "0F 8F"},
                    {"BSpace", "0E 8E"},  // the description's Backspace (DEL) types Backspace
                    {"Escape Escape", "01 81"},
                    {"C-a", "1D 1E 9E 9D"},
                    {"C-z", "1D 2C AC 9D"},
                    {"-H e9", "38 4F CF 51 D1 52 D2 B8"},  // host e9 is DOS 0x82: Alt and 1, 3, 0 on the keypad
                    {"F1", "3B BB"},
                    {"F5", "3F BF"},
                    {"F10", "44 C4"},
                    {"F12", "58 D8"},
                    {"Left", "E0 4B E0 CB"},
                    {"Up", "E0 48 E0 C8"},
                    {"Home", "E0 47 E0 C7"},
                    {"NPage", "E0 51 E0 D1"},
                    {"IC", "E0 52 E0 D2"},
                    {"DC", "E0 53 E0 D3"},
                    // Num Lock on: the cursor pad's keys come with the shift adjustment.
                    {"Escape n", "45 C5"},
                    {"Left", "E0 2A E0 4B E0 CB E0 AA"},
                    {"Escape n", "45 C5"},
                    // Shift held: lifted around a cursor-pad key, then released.
                    {"Escape z", "2A"},
                    {"Left", "E0 AA E0 4B E0 CB E0 2A AA"},
                    // The intro scheme.
                    {"Escape 1", "3B BB"},
                    {"-H 1b 3b", "57 D7"},
                    {"Escape c x", "1D 2D AD 9D"},
                    {"Escape '|'", "E1 1D 45 E1 9D C5"},
                    {"Escape c Escape '|'", "1D E0 46 E0 C6 9D"},
                    {"Escape r", "E0 2A E0 37 E0 B7 E0 AA"},
                    {"Escape z Escape r", "2A E0 37 E0 B7 AA"},
                    {"Escape c Escape r", "1D E0 37 E0 B7 9D"},
                    {"Escape a Escape r", "38 36 B6 B8"},
                    {"Escape c Escape a Escape Space", "1D 38 B8 9D"},
                    {"Escape Space", ""},
                });
}

// The test terminal describes the modified F-keys and the keypad.
TEST_F(TmuxKeys, TestTerminalModifiedKeys) {
  run("vxterm-keys", {
                         {"F1", "3B BB"},
                         {"F11", "57 D7"},
                         {"S-F1", "2A 3B BB AA"},
                         {"C-F1", "1D 3B BB 9D"},
                         {"M-F1", "38 3B BB B8"},
                         {"S-F5", "2A 3F BF AA"},
                         {"C-F12", "1D 58 D8 9D"},
                         {"M-F12", "38 58 D8 B8"},
                         {"S-Left", "4B CB"},
                         {"S-Up", "48 C8"},
                         {"KPEnter", "E0 1C E0 9C"},
                         {"End", "E0 4F E0 CF"},
                         {"PPage", "E0 49 E0 C9"},
                         {"BSpace", "0E 8E"},
                     });
}

// An intro character no key uses is held until more than max_len bytes (5
// for screen) are collected, and then goes out as Esc and characters.
TEST_F(TmuxKeys, UnknownIntroCharacterHeldUntilMaxLen) {
  ASSERT_TRUE(keyterm_start_tmux(&p, "screen"));
  ASSERT_TRUE(keyterm_send_keys(&p, "Escape x y w j"));
  keyterm_settle(&p);
  EXPECT_EQ(keyterm_sent(&p), "") << "five bytes may still become a key";
  ASSERT_TRUE(keyterm_send_keys(&p, "k"));
  const char *sent = "01 81 2D AD 15 95 11 91 24 A4 25 A5";
  EXPECT_EQ(keyterm_wait_sent(&p, sent), sent);
}

// A held byte that can begin a sequence starts a new match.
TEST_F(TmuxKeys, HeldByteThatBeginsASequenceMatchesAgain) {
  ASSERT_TRUE(keyterm_start_tmux(&p, "screen"));
  ASSERT_TRUE(keyterm_send_keys(&p, "Escape x y w j Escape 1"));
  const char *sent = "01 81 2D AD 15 95 11 91 24 A4 3B BB";
  EXPECT_EQ(keyterm_wait_sent(&p, sent), sent);
}

// ":NO_TI:": the terminal's sequences are plain characters, the intro scheme stays.
TEST_F(TmuxKeys, NoTerminfoSequences) {
  run("vxterm-keys-noti", {
                              {"F1", "01 81 2A 18 98 AA 2A 19 99 AA"},
                              {"Escape 1", "3B BB"},
                              {"Escape G", "E0 4D E0 CD"},
                          });
}

// Matching gives up after 7 bytes, however long the longest sequence.
TEST_F(TmuxKeys, TwelveByteSequenceGivesUpAfterSeven) {
  run("vxterm-keys12", {
                           {"-H 1b 5b 31 3b 32 3b 33 3b 34 3b 35 7e",
                            "01 81 1A 9A 02 82 27 A7 03 83 27 A7 04 84 27 A7 05 85 27 A7 06 86 2A 29 A9 AA"},
                           {"M-F12", "38 58 D8 B8"},
                       });
}

}  // namespace
