// The hot-key text parser and the stored text built from a chosen key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/hot_keys.h"

namespace {

TEST(StoreState, KeyTextsAndTheirMasks) {
  struct Case {
    const char *text;
    const char *key;
    uint32_t x, scan;
  };
  const Case cases[] = {
      {"shift F12", "F12", 1, 1},
      {"Shift-F12", "F12", 1, 1},
      {"<shift>F12", "F12", 1, 1},
      {"sh F12", "F12", 1, 1},
      {"ctrl alt Delete", "Delete", 12, 0x14},
      {"CTR  AL-<Home>", "Home", 12, 0x14},
      {"a", "a", 0, 0},
      {"shift A", "a", 1, 1},
      {"F1 F2", "F2", 0, 0},  // a later key replaces an earlier one
      {"s", "s", 0, 0},       // one character is a key, never a modifier
      {"ctrl Abcdefghijklmnopqrstuvwx", "Abcdefghijklmnopqrstuvwx", 4, 4},  // 29 characters
  };
  EXPECT_EQ(strlen(cases[10].text), 29u);
  for (const Case &c : cases) {
    hotKeyState state;
    ASSERT_EQ(storeState(&state, c.text, "ShowMenu"), 0) << c.text;
    EXPECT_STREQ(state.keyname, c.key) << c.text;
    EXPECT_EQ(state.keyXstate, c.x) << c.text;
    EXPECT_EQ(state.keyscanstate, c.scan) << c.text;
    EXPECT_STREQ(state.name, "ShowMenu");
  }
}

TEST(StoreState, RefusedTexts) {
  for (const char *text : {"ctrl Abcdefghijklmnopqrstuvwxy", "shift", "ctrl alt", "", "<>-"}) {
    hotKeyState state;
    state.keyscanstate = 7;
    EXPECT_EQ(storeState(&state, text, "Unzoom"), -1) << text;
  }
  hotKeyState state;
  EXPECT_EQ(storeState(&state, nullptr, "Unzoom"), -1);
}

TEST(HotKeyText, ModifiersInTheirWordOrder) {
  EXPECT_EQ(hotKeyText(HOTKEY_SCAN_SHIFT | HOTKEY_SCAN_CTRL, "Home"), "ctrl shift Home");
  EXPECT_EQ(hotKeyText(HOTKEY_SCAN_SHIFT | HOTKEY_SCAN_ALT | HOTKEY_SCAN_CTRL, "F10"), "ctrl alt shift F10");
  EXPECT_EQ(hotKeyText(HOTKEY_SCAN_ALT, "Tab"), "alt Tab");
  EXPECT_EQ(hotKeyText(0, "F1"), "F1");
  EXPECT_STREQ(modifierName(HOTKEY_SCAN_ALT), "alt");
  EXPECT_EQ(modifierName(0x2), nullptr);
  // What the builder writes parses back to the same key.
  hotKeyState state;
  ASSERT_EQ(storeState(&state, hotKeyText(0x15, "Page_Up").c_str(), "Unzoom"), 0);
  EXPECT_STREQ(state.keyname, "Page_Up");
  EXPECT_EQ(state.keyscanstate, 0x15u);
}

}  // namespace
