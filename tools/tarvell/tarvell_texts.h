// Texts and command words of the configuration command tool, looked up once at
// start in the catalogue domain "KRT.QPX.UNIX.SOVAN" with built-in defaults.
#pragma once

#include <cstdio>

enum class tarvellText : int {
  BAD_CMD, WRITE_ERROR, READ_ERROR, ADD_USAGE, DEL_USAGE, LIST_USAGE, USAGE, DEL_OPT_ERROR,
  DEL_VALUE_ERROR, MEMORY, LIST_ERROR, NOLIST, COPYTO_WORD, LIST_WORD, SET_WORD, DELETE_WORD,
  YES_WORD, NO_WORD, ALREADY_EXISTS, DOESNT_EXIST, CANT_WRITE, CONFIRM, RESPONSE, DELETED,
  NOT_DELETED, CANT_DELETE, DEL_NOT_FOUND, BAD_OPTION, BAD_LCONFIG, BAD_CONFIG, COUNT
};

// Opens the message catalogue and loads every text, each cut to its buffer
// (40 bytes for command words, 16 for answer words, 256 for the rest).
void tarvell_load_texts();
// The loaded text or word.
const char *tarvell_word(tarvellText id);
// Writes the text with "%1".."%9" filled from the arguments (printf conversions
// in types), cut to 256 bytes.
void tarvell_say(FILE *stream, tarvellText id, const char *types = "", ...);
