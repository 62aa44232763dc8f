/*
 * Builds two lookup tables of PC scan codes at compile time and defines a few fixed sequences
 * beside them. Small helpers compose the byte strings: a code followed by its break, the same with
 * a prefix, or a key wrapped in a modifier. make_key_table places the named keys by index, while
 * make_s_code_table works out the codes for the 256 character values from the US layout. Both
 * tables are constants, so readers share them without any set-up order.
 */
#include "key_table.h"

#include <initializer_list>

namespace {

// Unused trailing bytes stay zero and length counts the used ones. A ninth byte would run past
// SCAN_MAX, which stops the compilation where the result goes into a constexpr table.
constexpr scanCodes codes(std::initializer_list<uint8_t> bytes) {
  scanCodes s{};
  for (uint8_t b : bytes) s.bytes[s.length++] = b;
  return s;
}
constexpr uint8_t brk(uint8_t make) { return uint8_t(make | 0x80); }
// A key's make and break.
constexpr scanCodes tap(uint8_t make) { return codes({make, brk(make)}); }
// The same with the 0xE0 prefix before each.
constexpr scanCodes e0_tap(uint8_t make) { return codes({0xE0, make, 0xE0, brk(make)}); }
// A key tapped while a modifier is held.
constexpr scanCodes held(uint8_t modifier, uint8_t make) {
  // The modifier goes down first and comes up last, so the key is pressed and released inside it:
  // Ctrl with 0x2E gives 1D 2E AE 9D.
  return codes({modifier, make, brk(make), brk(modifier)});
}
// Length 0: such an entry sends nothing itself, and its effect rests on special_action.
constexpr scanCodes kNone{};

constexpr uint8_t LSHIFT = 0x2A, CTRL = 0x1D, ALT = 0x38;
// The codes for F11 and F12 do not follow on from F10, so the keys are listed rather than
// computed.
constexpr uint8_t kFKeys[12] = {0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x57, 0x58};

constexpr const char *kFNames[4][12] = {
    {"KEY__F1", "KEY__F2", "KEY__F3", "KEY__F4", "KEY__F5", "KEY__F6", "KEY__F7", "KEY__F8", "KEY__F9",
     "KEY__F10", "KEY__F11", "KEY__F12"},
    {"KEY__S_F1", "KEY__S_F2", "KEY__S_F3", "KEY__S_F4", "KEY__S_F5", "KEY__S_F6", "KEY__S_F7", "KEY__S_F8",
     "KEY__S_F9", "KEY__S_F10", "KEY__S_F11", "KEY__S_F12"},
    {"KEY__CTL_F1", "KEY__CTL_F2", "KEY__CTL_F3", "KEY__CTL_F4", "KEY__CTL_F5", "KEY__CTL_F6", "KEY__CTL_F7",
     "KEY__CTL_F8", "KEY__CTL_F9", "KEY__CTL_F10", "KEY__CTL_F11", "KEY__CTL_F12"},
    {"KEY__ALT_F1", "KEY__ALT_F2", "KEY__ALT_F3", "KEY__ALT_F4", "KEY__ALT_F5", "KEY__ALT_F6", "KEY__ALT_F7",
     "KEY__ALT_F8", "KEY__ALT_F9", "KEY__ALT_F10", "KEY__ALT_F11", "KEY__ALT_F12"},
};
// key_f1 .. key_f48: the F-keys plain, then shifted, with Ctrl and with Alt.
constexpr const char *kFCaps[48] = {
    "kf1",  "kf2",  "kf3",  "kf4",  "kf5",  "kf6",  "kf7",  "kf8",  "kf9",  "kf10", "kf11", "kf12",
    "kf13", "kf14", "kf15", "kf16", "kf17", "kf18", "kf19", "kf20", "kf21", "kf22", "kf23", "kf24",
    "kf25", "kf26", "kf27", "kf28", "kf29", "kf30", "kf31", "kf32", "kf33", "kf34", "kf35", "kf36",
    "kf37", "kf38", "kf39", "kf40", "kf41", "kf42", "kf43", "kf44", "kf45", "kf46", "kf47", "kf48",
};
constexpr char kFIntro[12] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', '0', ';', ':'};

constexpr std::array<keyDef, KEY_COUNT> make_key_table() {
  std::array<keyDef, KEY_COUNT> t{};
  // Each pass puts one F-key into four blocks: 0 to 11, 59 to 70, 71 to 82 and 83 to 94. For i =
  // 2, F3 lands at 2, 61, 73 and 85, with kf3, kf15, kf27 and kf39.
  for (int i = 0; i < 12; ++i) {
    uint8_t f = kFKeys[i];
    t[i] = {kFNames[0][i], kFCaps[i], uint8_t(kFIntro[i]), tap(f), NO_ACTION};
    t[59 + i] = {kFNames[1][i], kFCaps[12 + i], 0, held(LSHIFT, f), NO_ACTION};
    t[71 + i] = {kFNames[2][i], kFCaps[24 + i], 0, held(CTRL, f), NO_ACTION};
    t[83 + i] = {kFNames[3][i], kFCaps[36 + i], 0, held(ALT, f), NO_ACTION};
  }
  // The keypad arrows and editing keys carry no prefix; entries 39 to 48 reuse the same key codes
  // behind 0xE0, which is what tells the two groups apart.
  t[12] = {"KEY__LEFT", "kLFT", 'f', tap(0x4B), NO_ACTION};
  t[13] = {"KEY__RIGHT", "kRIT", 'g', tap(0x4D), NO_ACTION};
  t[14] = {"KEY__UP", "kri", 't', tap(0x48), NO_ACTION};
  t[15] = {"KEY__DOWN", "kind", 'v', tap(0x50), NO_ACTION};
  t[16] = {"KEY__HOME", "kHOM", 'h', tap(0x47), NO_ACTION};
  t[17] = {"KEY__PG_UP", "kprv", 'p', tap(0x49), NO_ACTION};
  t[18] = {"KEY__PG_DN", "knxt", 'q', tap(0x51), NO_ACTION};
  t[19] = {"KEY__INS", "kil1", 'i', tap(0x52), NO_ACTION};
  t[20] = {"KEY__DEL", "kDC", 'd', tap(0x53), NO_ACTION};
  t[21] = {"KEY__END", "kEND", 'e', tap(0x4F), NO_ACTION};
  t[22] = {"KEY__PAD_5", "kb2", '.', tap(0x4C), NO_ACTION};
  t[23] = {"KEY__NUM_LOCK", "kf53", 'n', tap(0x45), NUMLOCK_KEY};
  t[24] = {"KEY__PAD_SLASH", "kf54", '&', e0_tap(0x35), NP_SLASH_KEY};
  t[25] = {"KEY__PAD_STAR", "kf55", '*', tap(0x37), NO_ACTION};
  t[26] = {"KEY__PAD_MINUS", "kf56", '-', tap(0x4A), NO_ACTION};
  t[27] = {"KEY__PAD_PLUS", "kf57", '+', tap(0x4E), NO_ACTION};
  t[28] = {"KEY__PAD_ENTER", "kent", '^', e0_tap(0x1C), NO_ACTION};
  // Both Shifts, Ctrls and Alts list just the press, so these codes alone leave the key down until
  // a break code comes from elsewhere.
  t[29] = {"KEY__LSHIFT", "kf58", 'z', codes({0x2A}), LSHIFT_KEY};
  t[30] = {"KEY__RSHIFT", "kf59", '/', codes({0x36}), RSHIFT_KEY};
  t[31] = {"KEY__LCTRL", "kf60", 'c', codes({0x1D}), CTL_KEY};
  t[32] = {"KEY__LALT", "kf61", 'a', codes({0x38}), ALT_KEY};
  t[33] = {"KEY__RCTRL", "kf62", 'C', codes({0xE0, 0x1D}), RT_CTL_KEY};
  t[34] = {"KEY__RALT", "kf63", 'A', codes({0xE0, 0x38}), RT_ALT_KEY};
  t[35] = {"KEY__PRINT_SCREEN", "kprt", 'r', kNone, PRINTSCREEN_KEY};
  t[36] = {"KEY__SCROLL_LOCK", "kf50", 's', tap(0x46), NO_ACTION};
  t[37] = {"KEY__PAUSE", "krst", '|', kNone, PAUSE_KEY};
  t[38] = {"KEY__CAPS_LOCK", "kf51", 'k', tap(0x3A), NO_ACTION};
  t[39] = {"KEY__C_INS", "kich1", 'I', e0_tap(0x52), CURSOR_PAD_KEYS};
  t[40] = {"KEY__C_HOME", "khome", 'H', e0_tap(0x47), CURSOR_PAD_KEYS};
  t[41] = {"KEY__C_PG_UP", "kpp", 'P', e0_tap(0x49), CURSOR_PAD_KEYS};
  t[42] = {"KEY__C_DEL", "kdch1", 'D', e0_tap(0x53), CURSOR_PAD_KEYS};
  t[43] = {"KEY__C_END", "kend", 'E', e0_tap(0x4F), CURSOR_PAD_KEYS};
  t[44] = {"KEY__C_PG_DN", "knp", 'Q', e0_tap(0x51), CURSOR_PAD_KEYS};
  t[45] = {"KEY__C_UP", "kcuu1", 'T', e0_tap(0x48), CURSOR_PAD_KEYS};
  t[46] = {"KEY__C_LEFT", "kcub1", 'F', e0_tap(0x4B), CURSOR_PAD_KEYS};
  t[47] = {"KEY__C_DOWN", "kcud1", 'V', e0_tap(0x50), CURSOR_PAD_KEYS};
  t[48] = {"KEY__C_RIGHT", "kcuf1", 'G', e0_tap(0x4D), CURSOR_PAD_KEYS};
  t[49] = {"KEY__TOP_BOTTOM", "kbeg", 0x15, kNone, TOP_BOTTOM_24};
  t[50] = {"KEY__NEW_SHELL", "kres", 0x06, kNone, NEW_SHELL};
  t[51] = {"KEY__REDRAW", "krfr", 0x12, kNone, REDRAW_SCREEN};
  t[52] = {"KEY__KILL_DOS", "kext", 0x0B, kNone, KILL_DOS};
  t[53] = {"KEY__SUSPEND", "kspd", 0x1A, kNone, SUSPEND_DOS};
  t[54] = {"KEY__ALL_UP", "kf0", ' ', kNone, ALL_KEYS_UP};
  t[55] = {"KEY__SYSREQ", "kopt", '=', codes({0x36, 0xB6}), SYSREQ};
  t[56] = {"KEY__ESC", "kIC", 0x1B, tap(0x01), NO_ACTION};
  t[57] = {"KEY__INTRO_ESC", "kcmd", 0, kNone, INTRO_ESC};
  t[58] = {"KEY__102ND_KEY", "kf52", '<', tap(0x56), NO_ACTION};
  // Index 95 follows the Alt block and fills the last of the KEY_COUNT slots.
  t[95] = {"KEY__DEVINFO", "kref", 0x09, kNone, DEVINFO_POPUP};
  return t;
}

// The US keyboard: the key that types each character from 0x20 to 0x7E.
constexpr uint8_t kUsKeys[0x5F] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, 0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  //  !"#$%&'()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 0-9:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // @A-O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // P-Z[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // `a-o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // p-z{|}~
};
// The character must lie in 0x20 to 0x7E, as nothing checks the index. For 'A', 0x41 - 0x20 is 33,
// where the table holds 0x1E, the same key as for 'a'.
constexpr uint8_t us_key(char c) { return kUsKeys[uint8_t(c) - 0x20]; }

constexpr bool needs_shift(uint8_t c) {
  if (c >= 'A' && c <= 'Z') return true;
  // The loop over the literal also visits its closing NUL, which the test on s skips.
  for (char s : "\"@!#$%&()*+:<>?^_{|}~")
    if (s && uint8_t(s) == c) return true;
  return false;
}

// The key whose Ctrl form is the control character.
constexpr uint8_t control_key(uint8_t c) {
  // Codes 0x01 to 0x1A fall through to the letters: 0x03 gives 'a' + 2, the C key. 0x1B would
  // reach '{', but make_s_code_table replaces that entry afterwards.
  switch (c) {
    case 0x00: return us_key('2');
    case 0x1C: return us_key('\\');
    case 0x1D: return us_key(']');
    case 0x1E: return us_key('6');
    case 0x1F: return us_key('-');
  }
  return us_key(char('a' + c - 1));
}

// The keypad digits typed with Alt held: the code in decimal.
constexpr uint8_t kPadDigits[10] = {0x52, 0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D, 0x47, 0x48, 0x49};

// Works for codes up to 999, one digit per place, with leading zeros typed too. For 128 the result
// is 38 4F CF 50 D0 48 C8 B8, which fills all eight bytes of SCAN_MAX.
constexpr scanCodes alt_digits(int code) {
  int digits[3] = {code / 100, code / 10 % 10, code % 10};
  scanCodes s = codes({ALT});
  for (int d : digits) {
    s.bytes[s.length++] = kPadDigits[d];
    s.bytes[s.length++] = brk(kPadDigits[d]);
  }
  s.bytes[s.length++] = brk(ALT);
  return s;
}

constexpr std::array<scanCodes, 256> make_s_code_table() {
  std::array<scanCodes, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = held(CTRL, control_key(uint8_t(c)));
  // These four overwrite what the loop above just stored, so they must come after it: Backspace,
  // Tab, Enter and Esc have keys of their own. Line feed, 0x0A, stays Ctrl+J.
  t[0x08] = tap(0x0E);
  t[0x09] = tap(0x0F);
  t[0x0D] = tap(0x1C);
  t[0x1B] = tap(0x01);
  for (int c = 0x20; c < 0x7F; ++c) {
    uint8_t key = us_key(char(c));
    // 'a' gives 1E 9E, and 'A' gives 2A 1E 9E AA.
    t[c] = needs_shift(uint8_t(c)) ? held(LSHIFT, key) : tap(key);
  }
  t[0x7F] = tap(0x53);
  for (int c = 0x80; c < 0x100; ++c) t[c] = alt_digits(c);
  return t;
}

}  // namespace

constexpr std::array<keyDef, KEY_COUNT> key_table = make_key_table();
constexpr std::array<scanCodes, 256> s_code_table = make_s_code_table();

const scanCodes PAUSE_SEQ = codes({0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5});
const scanCodes CTRL_BREAK_SEQ = e0_tap(0x46);
// Eight bytes, the most a scanCodes can hold: a prefixed 0x2A goes down and up around the prefixed
// 0x37.
const scanCodes PRINT_SCREEN_SEQ = codes({0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA});
const scanCodes PRINT_SCREEN_SHIFTED_SEQ = e0_tap(0x37);
const scanCodes SYSREQ_SEQ = tap(0x36);
const scanCodes BACKSPACE_SEQ = tap(0x0E);
