// Bringing the terminal up to date with the newest snapshot: compare lines by
// signature, scroll where the guest scrolled, rewrite only what changed.
#pragma once

// The snapshot against the previous one: nothing, a redraw or check_scroll.
void scr_update();
// Finds the changed block and the shift that explains most of it.
void check_scroll();
// Rows new.. new + n - 1, where the terminal shows the previous lines old...
void scr_fix(int new_row, int old_row, int n);
// Clears the terminal and writes every line.
void new_screen();
// Writes the first len cells of snapshot line `line` at terminal row `row`.
void write_new_line(int line, int row, int len);
// Scroll rows top..bottom by n lines, writing the lines that come in.
void scroll_up(int top, int bottom, int n);
void scroll_down(int top, int bottom, int n);
