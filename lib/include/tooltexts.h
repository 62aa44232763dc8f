// The texts and command words of a utility, from the catalogue domain
// "KRT.QPX.UNIX.SOVAN" with built-in defaults, each cut to its buffer.
#pragma once

#include <cstdarg>
#include <cstdio>

// Longest text a utility keeps, its terminating NUL included.
constexpr int TOOL_TEXT_SIZE = 256;

// Puts the catalogue text of the token (the default without a catalogue) into
// slot, cut to size bytes.
void tool_load_text(const char* token, const char* default_text, char* slot, int size);
// Writes the text with "%1".."%9" filled from the arguments (printf conversions
// in types), cut to TOOL_TEXT_SIZE bytes.
void tool_vsay(FILE* stream, const char* text, const char* types, va_list args);
