// Small string helpers that answer where the result ends.
#pragma once

#include <cstddef>

// First place of needle in haystack; nullptr when either is null or empty.
const char *strfind(const char *needle, const char *haystack);
inline char *strfind(const char *needle, char *haystack) {
  return const_cast<char *>(strfind(needle, static_cast<const char *>(haystack)));
}
// Copy or append, answering the position of the terminating NUL.
char *strcpy_end(char *to, const char *from);
char *strcat_end(char *to, const char *from);
// Copies at most n characters and always terminates (to holds n + 1 bytes).
char *strncpy_end(char *to, const char *from, size_t n);
// Appends so that to holds at most n characters in all; always terminates.
char *strncat_end(char *to, const char *from, size_t n);
// Position of the NUL of text.
char *strend(char *text);
const char *strend(const char *text);
