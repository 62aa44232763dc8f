/*
 * Appends formatted pieces and padding to one fixed 256-byte line; length stops at 255, so the
 * closing NUL has room.
 */
#include "text_line.h"

#include <stdarg.h>

#include "runtime/format.h"

void TextLine::add(const char* fmt, ...) {
  if (length >= kSize - 1) return;
  va_list args;
  va_start(args, fmt);
  int n = emrt::vformat(text + length, kSize - length, fmt, args);
  va_end(args);
  if (n < 0) return;
  // A piece as long as the space left or longer was cut, so the line counts as full and later
  // calls to add return at once.
  length = uint32_t(n) < kSize - length ? length + uint32_t(n) : kSize - 1;
}

void TextLine::pad(uint32_t column) {
  while (length < column && length < kSize - 1) text[length++] = ' ';
  text[length] = 0;
}
