// init_esc_table: the escape-sequence mode set up from the terminal's
// description, and the dump of its tables.
#include <curses.h>
#include <term.h>

#include <algorithm>
#include <cstring>

#include "esc_keyboard.h"
#include "keyterm_state.h"
#include "node_writer.h"
#include "termsetup.h"
#include "vxllog.h"

escKeyboard esc_kb;

namespace {

constexpr uint8_t kEsc = 0x1B;

// tigetstr answers null for an absent string and (char *)-1 for a name that is no string
// capability. Both count as not there.
bool has(const char *cap) { return cap && cap != reinterpret_cast<const char *>(-1); }

const char *key_string(const char *name) { return tigetstr(const_cast<char *>(name)); }

// The escape-mode flags as the modifier bits of the node writer.
uint32_t held_modifiers() {
  constexpr struct {
    uint8_t flag;
    uint32_t bit;
  } kMap[] = {{FLAG_RSHIFT, SCAN_RSHIFT}, {FLAG_LSHIFT, SCAN_LSHIFT}, {FLAG_LCTRL, SCAN_CTRL},
              {FLAG_LALT, SCAN_ALT},      {FLAG_RCTRL, SCAN_RCTRL},   {FLAG_RALT, SCAN_RALT}};
  uint32_t held = 0;
  for (const auto &m : kMap)
    if (esc_kb.flags & m.flag) held |= m.bit;
  return held;
}

void dump_codes(const scanCodes &s) {
  for (int i = 0; i < s.length; ++i) kt_log(KT_LOG_ANY, " %02x", s.bytes[i]);
}

void dump_tables() {
  kt_log(KT_LOG_ANY, "s_code_table:\n");
  for (int c = 0; c < 256; ++c) {
    kt_log(KT_LOG_ANY, "%02x:", c);
    dump_codes(s_code_table[c]);
    kt_log(KT_LOG_ANY, "\n");
  }
  kt_log(KT_LOG_ANY, "key table: name d_esc_char ti_esc_sequence scan_code special_action\n");
  for (int k = 0; k < KEY_COUNT; ++k) {
    const keyDef &key = key_table[k];
    kt_log(KT_LOG_ANY, "%2d %-18s %02x <", k, key.name, key.d_esc_char);
    // Taken as unsigned char so that bytes from 0x80 up print as three octal digits without sign
    // extension. ESC prints as \033.
    for (unsigned char c : esc_kb.ti_esc_sequence[k]) {
      if (c < 0x20 || c > 0x7E) kt_log(KT_LOG_ANY, "\\%03o", c);
      else kt_log(KT_LOG_ANY, "%c", c);
    }
    kt_log(KT_LOG_ANY, ">");
    dump_codes(key.scan_code);
    kt_log(KT_LOG_ANY, " %d\n", key.special_action);
  }
}

}  // namespace

// Needs the terminal's description loaded, since the capabilities are read from it. It also drops
// collected bytes and held flags, so read_ascii_kb calls it before its first read.
void init_esc_table() {
  kt_log(KT_LOG_ANY, "init_ascii_kb\n");
  escKeyboard &e = esc_kb;
  e.num_lock = false;
  e.flags = 0;
  e.count = 0;
  e.intro_pending = false;
  e.esc_offset = 0;
  e.use_ti = !(has(pc_term_options) && std::strstr(pc_term_options, ":NO_TI:"));
  kt_log(KT_LOG_ANY, "pc_term_options=%s\n", has(pc_term_options) ? pc_term_options : "<none>");
  e.alt_intro = -1;
  // Takes '=' or a character above '?': 'A' (0x41) is accepted, '1' (0x31) or an empty string
  // leaves -1. '=' also turns on the pending system request in key_action.
  if (has(alt_scancode_esc) && (alt_scancode_esc[0] > '?' || alt_scancode_esc[0] == '='))
    e.alt_intro = uint8_t(alt_scancode_esc[0]);
  e.intro_char = has(scancode_escape) && scancode_escape[0] ? uint8_t(scancode_escape[0]) : kEsc;
  // send_char compares single bytes, so a longer Backspace sequence is not used here.
  e.backspace = has(key_backspace) && std::strlen(key_backspace) == 1 ? uint8_t(key_backspace[0]) : -1;
  kt_log(KT_LOG_ANY, "init_esc_table(%d)\n", int(e.use_ti));
  size_t longest = 0;
  for (int k = 0; k < KEY_COUNT; ++k) {
    e.ti_esc_sequence[k].clear();
    const char *seq = e.use_ti ? key_string(key_table[k].ti_key) : nullptr;
    if (!has(seq)) continue;
    e.ti_esc_sequence[k] = seq;
    longest = std::max(longest, e.ti_esc_sequence[k].size());
  }
  // No sequences give 2, a longest of 12 gives 7. match_escape may store one byte beyond max_len
  // before it gives up, which is why collected has room for ESC_MAX_LEN_HIGH + 1.
  e.max_len = std::clamp(int(longest), ESC_MAX_LEN_LOW, ESC_MAX_LEN_HIGH);
  kt_log(KT_LOG_ANY, "max_len=%d, use_ti=%d", e.max_len, int(e.use_ti));
  kt_log(KT_LOG_ANY, " esc_char_start=%x esc_ctlc_start=%x\n", e.intro_char, unsigned(e.alt_intro));
  // The writer gets the function and not a value, so it can ask for the flags as they are at that
  // moment.
  set_held_modifiers(held_modifiers);
  // An exact comparison, not a bit test: other masks containing these bits do not dump.
  if (dbgEnable == KT_LOG_TABLE_DUMP) dump_tables();
}
