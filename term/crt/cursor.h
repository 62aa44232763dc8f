// Cursor motion: the cheapest capability that reaches a cell, and the guest's
// cursor shown (or hidden) where the guest has it.
#pragma once

// Moves the terminal's cursor to (row, col); tag names the caller in the log.
void move_optim(int row, int col, const char *tag);
// A short relative move from the remembered position; false when none applies.
bool move_local(int row, int col);
// The guest's cursor at (row, col) of the guest screen, switched off or not.
void adjust_cursor(int row, int col, bool off);
