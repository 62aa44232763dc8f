/*
 * String helpers that return the end of the result, so that appends can be chained without
 * rescanning.
 */
#include "vxlstring.h"

#include <cstring>

const char *strfind(const char *needle, const char *haystack) {
  if (!needle || !haystack || !*needle || !*haystack) return nullptr;
  return strstr(haystack, needle);
}

char *strcpy_end(char *to, const char *from) { return stpcpy(to, from); }

char *strcat_end(char *to, const char *from) { return stpcpy(strend(to), from); }

char *strncpy_end(char *to, const char *from, size_t n) {
  size_t len = strnlen(from, n);
  memcpy(to, from, len);
  to[len] = 0;
  return to + len;
}

// Here n limits the total length, not the part added: "ab" plus "wxyz" with n 5 gives "abwxy", in
// a buffer of at least 6 bytes.
char *strncat_end(char *to, const char *from, size_t n) {
  size_t have = strlen(to);
  if (have >= n) return to + have;
  return strncpy_end(to + have, from, n - have);
}

char *strend(char *text) { return text + strlen(text); }

const char *strend(const char *text) { return text + strlen(text); }
