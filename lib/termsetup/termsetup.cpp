// Terminal description, capability checks and scan-code escapes.
#include "termsetup.h"

#include <curses.h>
#include <term.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Loads the terminal description for TERM, and then a second one if the first names a replacement
// in pc_term_options. The capability check and the scan-code reader work on the description that
// setup_term leaves current, so setup_term comes first. Names handed back to the caller point into
// strings kept here, which lets them outlive the call.
constexpr char USE_TERM[] = ":USE_TERM=";

bool set_up = false;
std::string term_name;
std::string failed_name;

// A string capability that the description holds (not absent, not cancelled).
bool has(const char *cap) { return cap && cap != reinterpret_cast<const char *>(-1); }

bool load(const char *name) {
  // Passing an error pointer makes setupterm return on failure; with a null pointer it would print
  // a message and exit.
  int err = 0;
  return setupterm(name, 1, &err) == OK;
}

// The terminal that pc_term_options names, or "" for none or a malformed item.
std::string switch_name() {
  if (!has(pc_term_options)) return "";
  const char *item = strstr(pc_term_options, USE_TERM);
  if (!item) return "";
  // The array size counts the terminator, hence the minus one. ":USE_TERM=vt100:" yields "vt100";
  // without the closing colon the result is empty.
  const char *start = item + sizeof USE_TERM - 1;
  const char *end = strchr(start, ':');
  if (!end || end == start || end - start > TERM_SWITCH_NAME_MAX) return "";
  return std::string(start, end);
}

}  // namespace

int setup_term(const char **name) {
  // Once setup has succeeded, further calls return 0 and leave *name untouched.
  if (set_up) return 0;
  const char *term = getenv("TERM");
  if (!term || !*term) {
    *name = "";
    return 1;
  }
  term_name = term;
  if (!load(term_name.c_str())) {
    failed_name = term_name;
    *name = failed_name.c_str();
    return 2;
  }
  std::string other = switch_name();
  if (!other.empty()) {
    reset_shell_mode();
    // The replacement name was copied into a string beforehand, because pc_term_options belongs to
    // the description freed here.
    del_curterm(cur_term);
    if (!load(other.c_str())) {
      failed_name = other;
      *name = failed_name.c_str();
      return 2;
    }
    term_name = other;
  }
  set_up = true;
  *name = term_name.c_str();
  return 0;
}

int check_term_caps(int *scroll_region) {
  if (!cur_term || !has(cursor_address) || !has(clear_screen) || !has(clr_eol)) return 1;
  // A scroll region counts only together with both scroll directions; otherwise inserting and
  // deleting lines must both be available.
  if (has(change_scroll_region) && has(scroll_forward) && has(scroll_reverse)) {
    *scroll_region = 1;
    return 0;
  }
  *scroll_region = 0;
  return has(delete_line) && has(insert_line) ? 0 : 1;
}

// The first byte is the key and the rest are modifier codes. The prefix affects the next known
// code only: 1D, prefix, 38 gives SCAN_CTRL | SCAN_RALT.
void parse_scancode_esc(const char *sequence, uint8_t *key, uint32_t *mask) {
  if (!sequence || !*sequence) return;
  auto *p = reinterpret_cast<const uint8_t *>(sequence);
  *key = *p++;
  uint32_t found = 0;
  bool extended = false;
  for (; *p; ++p) {
    if (*p == SCAN_EXTENDED_PREFIX) {
      extended = true;
      continue;
    }
    switch (*p) {
      case 0x1D: found |= extended ? SCAN_RCTRL : SCAN_CTRL; break;
      case 0x2A: found |= extended ? SCAN_EXT_LSHIFT : SCAN_LSHIFT; break;
      case 0x36: found |= extended ? SCAN_EXT_RSHIFT : SCAN_RSHIFT; break;
      case 0x38: found |= extended ? SCAN_RALT : SCAN_ALT; break;
      default: continue;  // skipped; the extended flag stays
    }
    extended = false;
  }
  // With no modifier found the caller's mask stays, which preserves the defaults set in
  // get_scancode_escapes.
  if (found) *mask = found;
}

void get_scancode_escapes(scancodeEscapes *record) {
  *record = scancodeEscapes{SCAN_CTRL, 0, 1, 0, {0, 0}};
  if (!cur_term) return;
  if (has(scancode_escape)) parse_scancode_esc(scancode_escape, &record->key, &record->mask);
  if (has(alt_scancode_esc)) parse_scancode_esc(alt_scancode_esc, &record->alt_key, &record->alt_mask);
}
