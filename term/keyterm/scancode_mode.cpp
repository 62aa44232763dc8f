// read_scancode_kb: the terminal sends PC scan codes, which go on to the
// guest while keyterm watches for the escape key and the hot keys after it.
#include <curses.h>
#include <term.h>

#include <cerrno>

#include "hotkeys.h"
#include "keyterm_state.h"
#include "node_writer.h"
#include "scancode_mode.h"
#include "terminal_input.h"
#include "termsetup.h"

namespace {

constexpr int kReadSize = 20;
constexpr uint8_t kBreakBit = 0x80, kPrefix = 0xE0;
// The withheld escape key is still down, or up again; either way the next key press decides its
// fate.
enum escapeState { ESC_NONE, ESC_DOWN, ESC_RELEASED };

struct scancodeState {
  scancodeEscapes escapes;
  uint32_t modifiers;  // SCAN_* bits
  bool prefixed;       // an 0xE0 came before this byte
  escapeState escape;
  uint8_t escape_code;
};
scancodeState sc;

// The modifier bit of a Shift, Ctrl or Alt code, 0 for another key.
uint32_t modifier_bit(uint8_t code, bool prefixed) {
  switch (code) {
    case 0x2A: return prefixed ? SCAN_EXT_LSHIFT : SCAN_LSHIFT;
    case 0x36: return prefixed ? SCAN_EXT_RSHIFT : SCAN_RSHIFT;
    case 0x1D: return prefixed ? SCAN_RCTRL : SCAN_CTRL;
    case 0x38: return prefixed ? SCAN_RALT : SCAN_ALT;
  }
  return 0;
}

uint32_t held_modifiers() { return sc.modifiers; }

struct output {
  // Four is the most one input byte yields: the escape key's make and break, a prefix and the
  // byte.
  uint8_t bytes[8];
  int count = 0;
  // A prefix is held back until its byte is passed on, and is used once.
  void pass(uint8_t byte) {
    if (sc.prefixed) bytes[count++] = kPrefix;
    sc.prefixed = false;
    bytes[count++] = byte;
  }
  void add(uint8_t byte) { bytes[count++] = byte; }
};

// The break codes of the held modifiers, in one write.
void break_shifts() {
  constexpr struct {
    uint32_t bit;
    bool prefixed;
    uint8_t code;
  } kOrder[] = {{SCAN_LSHIFT, false, 0xAA}, {SCAN_EXT_LSHIFT, true, 0xAA}, {SCAN_RSHIFT, false, 0xB6},
                {SCAN_EXT_RSHIFT, true, 0xB6}, {SCAN_CTRL, false, 0x9D},    {SCAN_RCTRL, true, 0x9D},
                {SCAN_ALT, false, 0xB8},    {SCAN_RALT, true, 0xB8}};
  kt_log(KT_LOG_ANY, "break shifts=%x\n", sc.modifiers);
  // At most 12 are used: four plain codes and four prefixed pairs.
  uint8_t codes[16];
  int n = 0;
  for (const auto &b : kOrder) {
    if (!(sc.modifiers & b.bit)) continue;
    if (b.prefixed) codes[n++] = kPrefix;
    codes[n++] = b.code;
  }
  // Cleared before the write, so that held_modifiers already agrees with the codes being sent.
  sc.modifiers = 0;
  queue_scancodes(codes, n, true);
}

bool starts_escape(uint8_t byte) {
  const scancodeEscapes &e = sc.escapes;
  // The held modifiers must equal the mask exactly, so one extra Shift prevents the match. An
  // alternate key of 0 is off.
  return (byte == e.key && sc.modifiers == e.mask) || (e.alt_key && byte == e.alt_key && sc.modifiers == e.alt_mask);
}

// A hot key after the escape key, with Ctrl held; false for another key.
bool hot_key(uint8_t code) {
  kt_log(KT_LOG_BYTES, "(cf %x)", code);
  switch (code) {
    case 0x13: redraw_screen(); return true;
    case 0x16: updown_screen(); return true;
    case 0x21:
      new_shell();
      // The user may let go of modifiers while something else has the terminal, so they are
      // released in the guest afterwards.
      break_shifts();
      return true;
    case 0x25: kill_dos(); return true;
    case 0x2C:
      suspend_dos();
      break_shifts();
      return true;
  }
  return false;
}

// The escape key is withheld until its meaning is known. Released and pressed again, it goes
// through once; a hot key consumes it; before another key it is replayed. With escape code 0x3B
// released and then 0x1E pressed, the guest gets 3B BB 1E.
void escape_pending(uint8_t byte, output *out) {
  uint8_t code = byte & ~kBreakBit;
  bool is_break = byte & kBreakBit;
  if (code == sc.escape_code) {
    if (is_break) {
      sc.escape = ESC_RELEASED;
    } else if (sc.escape == ESC_RELEASED) {
      out->pass(sc.escape_code);
      sc.escape = ESC_NONE;
    }
    return;
  }
  // Releases of keys pressed earlier pass without ending the wait.
  if (is_break) {
    out->pass(byte);
    return;
  }
  bool released = sc.escape == ESC_RELEASED;
  sc.escape = ESC_NONE;
  if ((sc.modifiers & (SCAN_CTRL | SCAN_RCTRL)) && hot_key(code)) return;
  // add leaves the prefix alone, so that it lands directly before the new byte.
  out->add(sc.escape_code);
  if (released) out->add(sc.escape_code | kBreakBit);
  out->pass(byte);
}

void scancode_byte(uint8_t byte) {
  kt_log(KT_LOG_BYTES, "%02x-", byte);
  if (byte == kPrefix) {
    sc.prefixed = true;
    return;
  }
  output out;
  // Modifiers are handled before the escape logic: they go to the guest at once and do not end a
  // pending escape.
  if (uint32_t bit = modifier_bit(byte & ~kBreakBit, sc.prefixed)) {
    if (byte & kBreakBit) sc.modifiers &= ~bit;
    else sc.modifiers |= bit;
    kt_log(KT_LOG_BYTES, "shft=%x.", sc.modifiers);
    out.pass(byte);
  } else if (sc.escape == ESC_NONE) {
    if (starts_escape(byte)) {
      sc.escape_code = byte;
      sc.escape = ESC_DOWN;
      kt_log(KT_LOG_BYTES, "<esc>");
    } else {
      out.pass(byte);
    }
  } else {
    escape_pending(byte, &out);
  }
  // Drops a prefix whose byte was swallowed, which would otherwise stick to the next key.
  sc.prefixed = false;
  kt_log(KT_LOG_BYTES, "sendit=%d.", out.count);
  kt_log(KT_LOG_BYTES, "esc=%d.", int(sc.escape));
  for (int i = 0; i < out.count; ++i) kt_log(KT_LOG_BYTES, "%x:", out.bytes[i]);
  if (out.count) queue_scancodes(out.bytes, out.count, true);
}

void init_scancode_kb() {
  sc = scancodeState{};
  get_scancode_escapes(&sc.escapes);
  kt_log(KT_LOG_ANY, "escape=%x shift=%x\n", sc.escapes.key, sc.escapes.mask);
  kt_log(KT_LOG_ANY, "alternate escape=%x shift=%x\n", sc.escapes.alt_key, sc.escapes.alt_mask);
  set_held_modifiers(held_modifiers);
}

}  // namespace

void read_scancode_kb() {
  kt_log(KT_LOG_ANY, "read_scancode_kb\n");
  init_scancode_kb();
  uint8_t buffer[kReadSize];
  for (;;) {
    int n = kt_read_terminal(buffer, kReadSize);
    if (n < 0) {
      kt_log(KT_LOG_ANY, "Read error(skb), errno = %d\n", errno);
      fatal_exit();
    }
    // State lives in sc, so a prefix at the end of one read still applies to the first byte of the
    // next.
    for (int i = 0; i < n; ++i) scancode_byte(buffer[i]);
  }
}
