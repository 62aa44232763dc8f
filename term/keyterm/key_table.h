// The keys of the escape-sequence mode and the scan codes that type each
// DOS character on a US keyboard.
#pragma once

#include <array>
#include <cstdint>

constexpr int KEY_COUNT = 96;
constexpr int SCAN_MAX = 8;

struct scanCodes {
  uint8_t length;
  uint8_t bytes[SCAN_MAX];
};

// What a key does besides sending its scan codes.
enum keyAction : uint8_t {
  NO_ACTION = 0,
  ALL_KEYS_UP = 1,
  CTL_KEY = 2,
  ALT_KEY = 3,
  RT_CTL_KEY = 4,
  RT_ALT_KEY = 5,
  LSHIFT_KEY = 6,
  RSHIFT_KEY = 7,
  NUMLOCK_KEY = 8,
  PAUSE_KEY = 9,
  NP_SLASH_KEY = 10,
  PRINTSCREEN_KEY = 11,
  CURSOR_PAD_KEYS = 12,
  TOP_BOTTOM_24 = 13,
  NEW_SHELL = 14,
  REDRAW_SCREEN = 15,
  KILL_DOS = 16,
  SUSPEND_DOS = 17,
  SYSREQ = 18,
  INTRO_ESC = 19,
  DEVINFO_POPUP = 20,
};

struct keyDef {
  const char *name;        // as the table dump shows it
  const char *ti_key;      // the terminfo key capability (short name)
  uint8_t d_esc_char;      // the character after the intro character; NUL: none
  scanCodes scan_code;
  keyAction special_action;
};

extern const std::array<keyDef, KEY_COUNT> key_table;
// Indexed by the DOS code of a typed character.
extern const std::array<scanCodes, 256> s_code_table;

// Fixed sequences of the key actions.
extern const scanCodes PAUSE_SEQ, CTRL_BREAK_SEQ, PRINT_SCREEN_SEQ, PRINT_SCREEN_SHIFTED_SEQ, SYSREQ_SEQ;
extern const scanCodes BACKSPACE_SEQ;
