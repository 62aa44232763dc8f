// The graphic character table: for each PC code the letter of the terminal's
// alternate character set that shows it, or '*' for none, and the fallback
// text shown where no letter serves.
#pragma once

#include <cstdint>

constexpr char GRCH_NONE = '*';
constexpr int GRCH_FALLBACK_MAX = 8;

extern char grch_table[256];
extern char grch_fallback[256][GRCH_FALLBACK_MAX + 1];

// Both tables back to their built-in contents.
void grch_reset();
// Keeps only the letters that the terminal's usable acs_chars offers, and
// gives the shade characters B0-B2 each other's letters.
void init_grch_table();
// Sends the code through the alternate set, or its fallback text.
void put_grch(uint8_t code);
// Reads a table file: lines of a PC code and its fallback characters.
void load_grch_file(const char *path);
