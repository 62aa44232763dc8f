/*
 * Replays terminal output into libvterm and reads the resulting screen back cell by cell.
 * oracle_open builds the terminal and registers the callback that keeps cursor_shown current;
 * oracle_feed then changes the screen, and the cell, cursor and row queries report the state after
 * the bytes fed so far. The emulator runs in UTF-8 mode in either case, so ISO 8859-1 input is
 * converted on its way in. After oracle_close the struct needs a new oracle_open before it is used
 * again.
 */
#include "screen_oracle.h"

#include <vterm.h>

#include <string>

namespace {

int on_termprop(VTermProp prop, VTermValue *value, void *user) {
  if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<screenOracle *>(user)->cursor_shown = value->boolean;
  // Returning 1 accepts the property; libvterm does not store a change that the callback refuses.
  return 1;
}

// libvterm keeps a pointer to this table, not a copy, so it must outlive the terminals that use
// it.
const VTermScreenCallbacks kCallbacks = {nullptr, nullptr, nullptr, on_termprop, nullptr, nullptr, nullptr, nullptr};

void put_utf8(std::string &out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    // Two bytes, six low bits in the second: E9 becomes C3 A9.
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else {
    // Three bytes, as for the line-drawing characters: U+2500 becomes E2 94 80.
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

}  // namespace

void oracle_open(screenOracle *o, int rows, int cols, bool latin1) {
  o->rows = rows;
  o->cols = cols;
  o->latin1 = latin1;
  o->cursor_shown = true;
  o->vt = vterm_new(rows, cols);
  vterm_set_utf8(o->vt, 1);
  o->screen = vterm_obtain_screen(o->vt);
  vterm_screen_set_callbacks(o->screen, &kCallbacks, o);
  vterm_screen_reset(o->screen, 1);
}

void oracle_close(screenOracle *o) {
  // The screen belongs to the terminal and goes with it; the null pointer set afterwards makes a
  // second close harmless.
  if (o->vt) vterm_free(o->vt);
  o->vt = nullptr;
}

void oracle_feed(screenOracle *o, const char *bytes, size_t n) {
  if (!o->latin1) {
    vterm_input_write(o->vt, bytes, n);
    return;
  }
  std::string utf8;
  auto byte = [bytes](size_t i) { return static_cast<unsigned char>(bytes[i]); };
  for (size_t i = 0; i < n; ++i) {
    // The test terminals' PC-character string writes a private-use code point
    // (EE 80-83 xx in UTF-8): it passes as it is, ISO 8859-1 never has it
    // (80-9F are control characters there).
    if (byte(i) == 0xEE && i + 2 < n && byte(i + 1) >= 0x80 && byte(i + 1) <= 0x83 && byte(i + 2) >= 0x80 &&
        byte(i + 2) <= 0xBF) {
      utf8.append(bytes + i, 3);
      i += 2;
      continue;
    }
    put_utf8(utf8, byte(i));
  }
  vterm_input_write(o->vt, utf8.data(), utf8.size());
}

oracleCell oracle_cell(const screenOracle *o, int row, int col) {
  VTermScreenCell cell;
  VTermPos pos = {row, col};
  vterm_screen_get_cell(o->screen, pos, &cell);
  oracleCell out = {cell.chars[0] ? cell.chars[0] : ' ', 0};
  if (cell.attrs.bold) out.attrs |= ORACLE_BOLD;
  if (cell.attrs.italic) out.attrs |= ORACLE_DIM;
  if (cell.attrs.underline) out.attrs |= ORACLE_UNDERLINE;
  if (cell.attrs.blink) out.attrs |= ORACLE_BLINK;
  if (cell.attrs.reverse) out.attrs |= ORACLE_REVERSE;
  if (cell.attrs.strike) out.attrs |= ORACLE_INVISIBLE;
  return out;
}

void oracle_cursor(const screenOracle *o, int *row, int *col) {
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(o->vt), &pos);
  *row = pos.row;
  *col = pos.col;
}

std::string oracle_row_text(const screenOracle *o, int row) {
  std::string text;
  for (int col = 0; col < o->cols; ++col) put_utf8(text, oracle_cell(o, row, col).ch);
  return text;
}

uint32_t oracle_line_drawing(char letter) {
  screenOracle o{};
  oracle_open(&o, 1, 4);
  // ESC ( 0 selects the line-drawing set and ESC ( B puts ASCII back, so the letter arrives in
  // cell 0,0 already translated: 'q' gives U+2500.
  std::string bytes = std::string("\033(0") + letter + "\033(B";
  oracle_feed(&o, bytes.data(), bytes.size());
  uint32_t ch = oracle_cell(&o, 0, 0).ch;
  oracle_close(&o);
  return ch;
}
