// The terminal's line settings and modes while a session runs on it: raw 8-bit
// line, scan-code keyboard, keypad transmit, PC character set, flow-control characters.
#pragma once

#include <cstdint>

struct TermModes {
  char kbd_mode = 'a';     // 'a' ASCII, 'k' switchable scan codes
  bool console = false;    // display and keyboard on the console: nothing written
  bool modes_set = false;
  uint8_t ss_start = 0, ss_stop = 0;  // flow-control characters, 0 when none
  bool pc_capable = false;
  bool pc_wanted = true;
};
extern TermModes term_modes;

// "a" or "k"; also chooses the start and stop characters.
const char *ascii_or_scancode();
// 0, or 1 when the line settings could not be applied.
int init_tty();
void restore_tty();
void set_pc_charset(bool on);
int termSetSS(int fd, uint8_t start, uint8_t stop);
// Buffered output to standard output.
int tty_putc(int c);
void tty_flush();
