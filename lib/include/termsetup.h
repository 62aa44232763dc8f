// Terminal set-up through the terminfo database, and the scan-code escapes with
// which a terminal reports PC keys.
#pragma once

#include <cstdint>

// Modifier mask bits of a scan-code escape.
enum : uint32_t {
  SCAN_LSHIFT = 0x1,       // 0x2A
  SCAN_RSHIFT = 0x2,       // 0x36
  SCAN_CTRL = 0x4,         // 0x1D
  SCAN_RCTRL = 0x8,        // 0xE0 0x1D
  SCAN_ALT = 0x10,         // 0x38
  SCAN_RALT = 0x20,        // 0xE0 0x38
  SCAN_EXT_LSHIFT = 0x40,  // 0xE0 0x2A
  SCAN_EXT_RSHIFT = 0x80,  // 0xE0 0x36
};
constexpr uint8_t SCAN_EXTENDED_PREFIX = 0xE0;
// Longest terminal name that ":USE_TERM=" may switch to.
constexpr int TERM_SWITCH_NAME_MAX = 17;

// Keys and modifiers of the capabilities scancode_escape and alt_scancode_esc.
struct scancodeEscapes {
  uint32_t mask;      // default SCAN_CTRL
  uint32_t alt_mask;  // default 0
  uint8_t key;        // default 1
  uint8_t alt_key;    // default 0
  uint8_t unused[2];
};
static_assert(sizeof(scancodeEscapes) == 12);

// Loads the description of TERM, or of the terminal that its pc_term_options
// names with ":USE_TERM=<name>:". 0 ready (*name the terminal in use), 1 TERM
// unset or empty (*name ""), 2 the description did not load (*name the failing
// terminal). Once it has succeeded, later calls answer 0 and leave *name alone.
int setup_term(const char **name);
// 0 when the terminal can address the cursor, clear the screen and the line, and
// scroll (with scrolling regions: *scroll_region 1; with line insert and delete:
// 0); else 1.
int check_term_caps(int *scroll_region);
void get_scancode_escapes(scancodeEscapes *record);
// Key and modifier mask of one escape; nothing changes for a null or empty
// sequence, the mask only when the sequence names a modifier.
void parse_scancode_esc(const char *sequence, uint8_t *key, uint32_t *mask);
