// Bounded text handling: every string built into a fixed buffer goes through
// these, so that nothing is written past the buffer's end.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

size_t text_length(const char* text);
bool text_equal_nocase(const char* a, const char* b);
// Copies src (terminated) when it fits in capacity bytes; else leaves dst empty, false.
bool text_copy(char* dst, size_t capacity, const char* src);
// When `whole` begins with the first `length` characters of `prefix` (case folded),
// the rest of `whole`; else null.
const char* text_skip_prefix_nocase(const char* whole, const char* prefix, size_t length);
// The last occurrence of c in text, or null.
const char* text_find_last(const char* text, char c);

// A text being built into a caller's buffer of `capacity` bytes (at least 1).
// When something does not fit, `overflow` is set and the text so far stays terminated.
struct TextBuilder {
  char* buffer;
  size_t capacity;
  size_t length;
  bool overflow;
};

void tb_start(TextBuilder* tb, char* buffer, size_t capacity);
void tb_append(TextBuilder* tb, const char* text);
void tb_append_char(TextBuilder* tb, char c);
void tb_append_unsigned(TextBuilder* tb, uint32_t value);
// printf-like: %s, %c, %d, %u, %x and %%.
void tb_vformat(TextBuilder* tb, const char* format, va_list args);
