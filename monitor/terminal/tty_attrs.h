// The terminal's saved line attributes and the monitor's standard descriptors.
#pragma once

#include <termio.h>

struct TtyAttrs {
  int fd = 0;         // 0 when standard input is the terminal, else 1
  termio saved = {};  // as read at start
  bool read = false;
};
extern TtyAttrs tty_attrs;

// Reads the attributes from descriptor 0, else 1, once; fatal when neither is
// a terminal.
void init_tty_attrs();
// Writes the saved attributes back when they were read.
void restore_tty_attrs();
// Descriptors 0, 1 and 2 on path: 0, or 1 when it cannot be opened.
int reopen_stdio(const char *path);
