// The escape-sequence mode: typed characters become the key strokes that
// type them; the terminal's own key sequences (terminfo) and the intro
// character followed by one character give the other keys, the modifiers
// for the next key, Num Lock and the hot keys.
#pragma once

#include <cstdint>
#include <string>

#include "key_table.h"

constexpr int ESC_MAX_LEN_LOW = 2, ESC_MAX_LEN_HIGH = 7;

// Modifier flags: held down in the guest for the next key.
enum : uint8_t {
  FLAG_RSHIFT = 0x01,
  FLAG_LSHIFT = 0x02,
  FLAG_LCTRL = 0x04,
  FLAG_LALT = 0x08,
  FLAG_RCTRL = 0x10,
  FLAG_RALT = 0x20,
  FLAG_SHIFTS = FLAG_RSHIFT | FLAG_LSHIFT,
  FLAG_CTRLS = FLAG_LCTRL | FLAG_RCTRL,
  FLAG_ALTS = FLAG_LALT | FLAG_RALT,
};

struct escKeyboard {
  std::string ti_esc_sequence[KEY_COUNT];  // the terminal's sequence of each key; empty: none
  bool use_ti;
  int max_len;            // the longest terminfo sequence, within 2..7
  uint8_t intro_char;     // esc_char_start
  int alt_intro;          // esc_ctlc_start, under Ctrl; -1 none
  int backspace;          // the description's one-byte Backspace key; -1 none
  uint8_t flags;
  bool num_lock;
  uint8_t collected[ESC_MAX_LEN_HIGH + 1];
  int count;
  bool intro_pending;
  scanCodes intro;        // the pending intro's bytes
  int esc_offset;         // where the escape character lies in the collected bytes
};

extern escKeyboard esc_kb;

// From the terminal's description; dumps the tables with log mask 6.
void init_esc_table();
// The main loop of the mode; never returns.
[[noreturn]] void read_ascii_kb();
bool can_start_escape(uint8_t byte);
void match_escape(uint8_t byte);
// Runs a key's action; true when it leaves a new intro pending.
bool key_action(int key);
// Releases the held modifiers.
void clear_flag();
// One ordinary character: the key strokes that type it, then the held
// modifiers released.
void send_char(uint8_t byte);
void send_codes(const scanCodes &codes);
