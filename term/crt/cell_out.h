// One screen cell to the terminal: its PC attribute as terminal attributes,
// then its character.
#pragma once

#include <cstdint>

// Whole lines (write_new_line) and cells fixed in place (scr_fix) may show a
// PC character differently.
enum class crtWriter { whole_line, fixed_cell };

// The terminal attributes (curses A_* bits) of a PC attribute byte.
uint32_t mode_to_attr(uint8_t attr);
// Sends the attribute unless it is the one last sent.
void send_attr(uint8_t attr);
// Sends terminal attributes (the terminal's set_attributes, or its plain
// attributes after exit_attribute_mode).
void send_term_attrs(uint32_t attrs);
// Sends the cell by the cell rules: attribute first, then a space for a cell
// that shows nothing or the character by the character rules. The cursor's
// remembered column advances by one.
void put_cell(uint16_t cell, crtWriter writer);
// A cell whose attribute shows nothing, or whose code is 0 or 255, is a space.
bool cell_shows_space(uint16_t cell);
