// The character rules: how a PC character code reaches the terminal, through
// the code-set tables, the terminal's PC-character capability or the graphic
// character table.
#pragma once

#include <cstdint>

enum class crtWriter;

void put_pc_char(uint8_t code, crtWriter writer);
