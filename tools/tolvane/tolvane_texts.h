// Texts and command words of the device token tool, looked up once at start in
// the catalogue domain "KRT.QPX.UNIX.SOVAN" with built-in defaults.
#pragma once

#include <cstdio>

enum class tolvaneText : int {
  USAGE, CLASS, PERMISSION, BAD_TOKEN_DEF, ADD_WORD, DELETE_WORD, LIST_WORD, UPDATE_WORD,
  PRINTDEF_WORD, CANT_READ, NO_CLASS_ENTRIES, COUNT
};

// Opens the message catalogue and loads every text, each cut to its buffer
// (40 bytes for command words, 256 for the rest).
void tolvane_load_texts();
// The loaded text or word.
const char *tolvane_word(tolvaneText id);
// Writes the text with "%1".."%9" filled from the arguments (printf conversions
// in types), cut to 256 bytes.
void tolvane_say(FILE *stream, tolvaneText id, const char *types = "", ...);
