// The two hot keys of a session window (show menu, unzoom): the parser of a
// key text such as "shift F12" into its key name and modifier masks, and the
// text stored back from a chosen key and modifiers.
#pragma once

#include <cstdint>
#include <string>

// Modifier bits of the X state and of the scan-code state.
enum : uint32_t {
  HOTKEY_X_SHIFT = 0x1,
  HOTKEY_X_CTRL = 0x4,
  HOTKEY_X_ALT = 0x8,
  HOTKEY_SCAN_SHIFT = 0x1,
  HOTKEY_SCAN_CTRL = 0x4,
  HOTKEY_SCAN_ALT = 0x10,
};

// Longest key text that parses, and longest key name.
constexpr int HOTKEY_TEXT_MAX = 29;
constexpr int HOTKEY_NAME_MAX = 29;
// What a key that is not configured counts as.
constexpr const char HOTKEY_DEFAULT_TEXT[] = "shift F12";

// A parsed key text.
struct hotKeyState {
  char name[16];                        // what the key is for, for log lines
  uint32_t keyXstate;                   // HOTKEY_X_* bits
  char keyname[HOTKEY_NAME_MAX + 1];
  uint32_t keyscanstate;                // HOTKEY_SCAN_* bits
};
static_assert(sizeof(hotKeyState) == 16 + 4 + 32 + 4, "hotKeyState is 56 bytes");

// Parses the text into the record (the name is what the key is for): blanks,
// "<" and ">" separate words; a word of two or more characters that begins a
// modifier word ("sh", "Ctrl") adds its masks; a one-character word is the key
// in lower case; any other word is the key as written (the last one wins).
// 0, or -1 for a text of 30 characters or more or one without a key.
int storeState(hotKeyState *state, const char *text, const char *name);

// The modifier word of a scan-code bit ("alt", "shift", "ctrl"), or nullptr.
const char *modifierName(uint32_t scan_bit);

// The stored text of a key: the set modifiers' words in the order ctrl, alt,
// shift, each followed by a blank, then the key name.
std::string hotKeyText(uint32_t scan_mask, const char *keyname);
