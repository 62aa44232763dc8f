// The screen oracle of the terminal programs' tests: a terminal emulator
// (libvterm) that replays the bytes a program sent to the terminal and tells
// what each cell then shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct VTerm;
struct VTermScreen;

// Attributes as the test terminal (testkit/terminfo) sends them: dim comes
// as italic and invisible as struck-out.
enum : unsigned {
  ORACLE_BOLD = 0x1,
  ORACLE_DIM = 0x2,
  ORACLE_UNDERLINE = 0x4,
  ORACLE_BLINK = 0x8,
  ORACLE_REVERSE = 0x10,
  ORACLE_INVISIBLE = 0x20,
};

struct oracleCell {
  uint32_t ch;     // code point, ' ' for an empty cell
  unsigned attrs;  // ORACLE_*
};

struct screenOracle {
  VTerm *vt;
  VTermScreen *screen;
  int rows, cols;
  bool latin1;          // bytes are ISO 8859-1, not UTF-8
  bool cursor_shown;  // as the last cursor_invisible/cursor_normal left it
};

// A terminal of rows x cols; latin1: the program writes ISO 8859-1.
void oracle_open(screenOracle *o, int rows, int cols, bool latin1 = false);
void oracle_close(screenOracle *o);
void oracle_feed(screenOracle *o, const char *bytes, size_t n);
oracleCell oracle_cell(const screenOracle *o, int row, int col);
void oracle_cursor(const screenOracle *o, int *row, int *col);
// The row as text (UTF-8, trailing blanks kept), for messages.
std::string oracle_row_text(const screenOracle *o, int row);
// The code point that the DEC line-drawing set shows for a letter.
uint32_t oracle_line_drawing(char letter);
