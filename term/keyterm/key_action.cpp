// What the keys of the escape-sequence mode send and do.
#include "codeset.h"
#include "esc_keyboard.h"
#include "hotkeys.h"
#include "keyterm_state.h"
#include "node_writer.h"

namespace {

// A release code is the press code with bit 7 set: 0x2A pressed is 0xAA released, 0x36 is 0xB6.
const scanCodes kShiftLiftLeft = {2, {0xE0, 0xAA}}, kShiftPutLeft = {2, {0xE0, 0x2A}};
const scanCodes kShiftLiftRight = {2, {0xE0, 0xB6}}, kShiftPutRight = {2, {0xE0, 0x36}};

uint8_t flags() { return esc_kb.flags; }

void clear_if_held() {
  if (esc_kb.flags) clear_flag();
}

// Nothing is sent yet. match_escape takes the next byte as the escape character, and if no key
// fits, give_up sends these codes after all.
void set_intro(const scanCodes &codes) {
  esc_kb.intro = codes;
  esc_kb.intro_pending = true;
}

// The modifier keys: their make, and the flag that holds them for the next key.
uint8_t modifier_flag(keyAction action) {
  switch (action) {
    case CTL_KEY: return FLAG_LCTRL;
    case ALT_KEY: return FLAG_LALT;
    case RT_CTL_KEY: return FLAG_RCTRL;
    case RT_ALT_KEY: return FLAG_RALT;
    case LSHIFT_KEY: return FLAG_LSHIFT;
    case RSHIFT_KEY: return FLAG_RSHIFT;
    default: return 0;
  }
}

// The key with the held Shifts lifted around it.
void lift_shifts_around(const scanCodes &key) {
  // With only the left Shift held the guest gets E0 AA, the key, E0 2A. The flags do not change,
  // so the real release still comes from clear_flag. With no Shift held just the key goes out.
  if (flags() & FLAG_RSHIFT) send_codes(kShiftLiftRight);
  if (flags() & FLAG_LSHIFT) send_codes(kShiftLiftLeft);
  send_codes(key);
  if (flags() & FLAG_RSHIFT) send_codes(kShiftPutRight);
  if (flags() & FLAG_LSHIFT) send_codes(kShiftPutLeft);
}

// The cursor pad, as a PC keyboard sends it with Num Lock and the Shifts.
void cursor_pad(const scanCodes &key) {
  // With Num Lock on, a lone cursor key is wrapped in a Shift that is not held. A held Shift
  // already cancels Num Lock, so the key then goes out bare. num_lock is keyterm's own record, off
  // at start and flipped by NUMLOCK_KEY.
  bool shifted = flags() & FLAG_SHIFTS;
  if (!esc_kb.num_lock) {
    lift_shifts_around(key);
  } else if (!shifted) {
    send_codes(kShiftPutLeft);
    send_codes(key);
    send_codes(kShiftLiftLeft);
  } else {
    send_codes(key);
  }
}

// True when the system request becomes the pending intro instead.
bool print_screen() {
  bool ctrl = flags() & FLAG_CTRLS, alt = flags() & FLAG_ALTS;
  // The test for both modifiers comes first, since otherwise the held Alt would send the system
  // request at once.
  if (esc_kb.alt_intro == '=' && ctrl && alt) {
    set_intro(SYSREQ_SEQ);
    return true;
  }
  if (alt) send_codes(SYSREQ_SEQ);
  else if (flags() & (FLAG_SHIFTS | FLAG_CTRLS)) send_codes(PRINT_SCREEN_SHIFTED_SEQ);
  else send_codes(PRINT_SCREEN_SEQ);
  return false;
}

}  // namespace

void send_codes(const scanCodes &codes) { queue_scancodes(codes.bytes, codes.length, false); }

void clear_flag() {
  kt_log(KT_LOG_BYTES, "<clear_flag>\n");
  constexpr struct {
    uint8_t flag;
    scanCodes codes;
  } kReleases[] = {
      {FLAG_RALT, {2, {0xE0, 0xB8}}}, {FLAG_RCTRL, {2, {0xE0, 0x9D}}}, {FLAG_LALT, {1, {0xB8}}},
      {FLAG_LCTRL, {1, {0x9D}}},      {FLAG_LSHIFT, {1, {0xAA}}},      {FLAG_RSHIFT, {1, {0xB6}}},
  };
  // The releases are queued while the flags still show what is held, and only then are the flags
  // zeroed.
  for (const auto &r : kReleases)
    if (esc_kb.flags & r.flag) send_codes(r.codes);
  esc_kb.flags = 0;
}

void send_char(uint8_t byte) {
  // Backspace is compared as the raw host byte, before translation. When the description has none,
  // the value is -1 and equals no byte.
  if (byte == esc_kb.backspace) send_codes(BACKSPACE_SEQ);
  else send_codes(s_code_table[translate_key(byte)]);
  clear_if_held();
}

// The key must be a valid index into key_table. match_escape clears intro_pending before the call,
// so true means that this key has set a new intro.
bool key_action(int key) {
  const keyDef &k = key_table[key];
  kt_log(KT_LOG_BYTES, "<process %d>", key);
  switch (k.special_action) {
    case NO_ACTION:
    case DEVINFO_POPUP:
      send_codes(k.scan_code);
      clear_if_held();
      break;
    case ALL_KEYS_UP: clear_if_held(); break;
    case CTL_KEY:
    case ALT_KEY:
    case RT_CTL_KEY:
    case RT_ALT_KEY:
    case LSHIFT_KEY:
    case RSHIFT_KEY:
      send_codes(k.scan_code);
      // Flags add up until an ordinary key releases them: Ctrl, Alt and then a letter reach the
      // guest as one combination.
      esc_kb.flags |= modifier_flag(k.special_action);
      break;
    case NUMLOCK_KEY:
      esc_kb.num_lock = !esc_kb.num_lock;
      send_codes(k.scan_code);
      clear_if_held();
      break;
    case PAUSE_KEY:
      send_codes(flags() & FLAG_CTRLS ? CTRL_BREAK_SEQ : PAUSE_SEQ);
      clear_if_held();
      break;
    case NP_SLASH_KEY:
      lift_shifts_around(k.scan_code);
      clear_if_held();
      break;
    case PRINTSCREEN_KEY:
      if (print_screen()) return true;
      clear_if_held();
      break;
    case CURSOR_PAD_KEYS:
      cursor_pad(k.scan_code);
      clear_if_held();
      break;
    case TOP_BOTTOM_24: updown_screen(); break;
    case NEW_SHELL: new_shell(); break;
    // The modifiers held for the next key are released in the guest too:
    // forgetting them would leave them down there.
    case REDRAW_SCREEN:
      clear_if_held();
      redraw_screen();
      break;
    case KILL_DOS: kill_dos(); break;
    case SUSPEND_DOS:
      // The releases must be queued before suspend_dos, which flushes the queue and then waits.
      // The guest thus has them before dos stops.
      clear_if_held();
      suspend_dos();
      break;
    case SYSREQ:
      // Ctrl alone is enough here, while print_screen also wants Alt.
      if (esc_kb.alt_intro == '=' && (flags() & FLAG_CTRLS)) {
        set_intro(SYSREQ_SEQ);
        return true;
      }
      send_codes(SYSREQ_SEQ);
      break;
    case INTRO_ESC: set_intro(k.scan_code); return true;
  }
  return false;
}
