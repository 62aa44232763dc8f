/*
 * Plain byte-by-byte loops that need no C library. memmove and strlcpy build on memcpy, and strcmp
 * on strncmp.
 */
#include "strings.h"

namespace emrt {

void* memcpy(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  auto* s = static_cast<const unsigned char*>(src);
  while (n--) *d++ = *s++;
  return dst;
}

void* memmove(void* dst, const void* src, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  auto* s = static_cast<const unsigned char*>(src);
  // A forward copy is right unless dst starts inside the source; there it would overwrite bytes
  // not yet read, so the loop below copies from the end.
  if (d <= s || d >= s + n) return memcpy(dst, src, n);
  while (n--) d[n] = s[n];
  return dst;
}

void* memset(void* dst, int value, size_t n) {
  auto* d = static_cast<unsigned char*>(dst);
  while (n--) *d++ = static_cast<unsigned char>(value);
  return dst;
}

// Bytes compare as unsigned, so 0x80 sorts above 0x7f.
int memcmp(const void* a, const void* b, size_t n) {
  auto* x = static_cast<const unsigned char*>(a);
  auto* y = static_cast<const unsigned char*>(b);
  for (; n; --n, ++x, ++y)
    if (*x != *y) return *x < *y ? -1 : 1;
  return 0;
}

size_t strlen(const char* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

size_t strnlen(const char* s, size_t limit) {
  size_t n = 0;
  while (n < limit && s[n]) ++n;
  return n;
}

int strncmp(const char* a, const char* b, size_t n) {
  for (; n; --n, ++a, ++b) {
    auto x = static_cast<unsigned char>(*a), y = static_cast<unsigned char>(*b);
    if (x != y) return x < y ? -1 : 1;
    // Both texts ended together; reading on would pass their NULs.
    if (!x) break;
  }
  return 0;
}

int strcmp(const char* a, const char* b) { return strncmp(a, b, size_t(-1)); }

const char* strchr(const char* s, int c) {
  for (;; ++s) {
    // Tested before the end check, so searching for 0 finds the terminator.
    if (*s == char(c)) return s;
    if (!*s) return nullptr;
  }
}

size_t strlcpy(char* dst, const char* src, size_t size) {
  size_t n = strlen(src);
  if (size) {
    // A source of 5 with size 4 copies 3 characters; the answer 5, not below size, tells the
    // caller of the cut.
    size_t copied = n < size ? n : size - 1;
    memcpy(dst, src, copied);
    dst[copied] = 0;
  }
  return n;
}

}  // namespace emrt
