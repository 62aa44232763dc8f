/*
 * Supplies the string handling for the monitor's fixed buffers. Text is built through a
 * TextBuilder that tb_start must set up; copying, numbers and formatting all reach the buffer
 * through tb_append_char, which alone checks the room left. Overflow is only recorded, so callers
 * test it when the text is complete. Case folding covers A to Z and no other letters.
 */
#include "text.h"

size_t text_length(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

static char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool text_equal_nocase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (fold(*a) != fold(*b)) return false;
  }
  // The loop stops where either text ends, so they are equal only if both end here.
  return *a == *b;
}

const char* text_skip_prefix_nocase(const char* whole, const char* prefix, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    // Testing for the end first keeps a whole shorter than length from being read past its
    // terminator.
    if (whole[i] == '\0' || fold(whole[i]) != fold(prefix[i])) return nullptr;
  }
  return whole + length;
}

bool text_copy(char* dst, size_t capacity, const char* src) {
  TextBuilder tb;
  tb_start(&tb, dst, capacity);
  tb_append(&tb, src);
  if (tb.overflow) {
    // The partial copy is dropped, so a cut-off name cannot pass for a complete one.
    dst[0] = '\0';
    return false;
  }
  return true;
}

const char* text_find_last(const char* text, char c) {
  const char* found = nullptr;
  for (; *text != '\0'; ++text) {
    if (*text == c) found = text;
  }
  return found;
}

void tb_start(TextBuilder* tb, char* buffer, size_t capacity) {
  tb->buffer = buffer;
  tb->capacity = capacity;
  tb->length = 0;
  tb->overflow = false;
  buffer[0] = '\0';
}

void tb_append_char(TextBuilder* tb, char c) {
  // One byte stays reserved for the terminator: a capacity of 5 takes four characters, and the
  // fifth sets overflow.
  if (tb->length + 1 >= tb->capacity) {
    tb->overflow = true;
    return;
  }
  tb->buffer[tb->length++] = c;
  tb->buffer[tb->length] = '\0';
}

void tb_append(TextBuilder* tb, const char* text) {
  if (text == nullptr) text = "(null)";
  for (; *text != '\0' && !tb->overflow; ++text) tb_append_char(tb, *text);
}

static void append_number(TextBuilder* tb, uint32_t value, uint32_t base) {
  char digits[12];
  int n = 0;
  // Digits come out lowest first and are written in reverse; testing at the end gives zero its one
  // digit.
  do {
    uint32_t d = value % base;
    digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    value /= base;
  } while (value != 0);
  while (n > 0) tb_append_char(tb, digits[--n]);
}

void tb_append_unsigned(TextBuilder* tb, uint32_t value) { append_number(tb, value, 10); }

void tb_vformat(TextBuilder* tb, const char* format, va_list args) {
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      tb_append_char(tb, *p);
      continue;
    }
    switch (*++p) {
      case 's': tb_append(tb, va_arg(args, const char*)); break;
      case 'c': tb_append_char(tb, static_cast<char>(va_arg(args, int))); break;
      case 'u': append_number(tb, va_arg(args, uint32_t), 10); break;
      case 'x': append_number(tb, va_arg(args, uint32_t), 16); break;
      case 'd': {
        int32_t v = va_arg(args, int32_t);
        if (v < 0) tb_append_char(tb, '-');
        // Negating as unsigned also handles -2147483648, whose positive value does not fit in
        // int32_t.
        append_number(tb, v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v), 10);
        break;
      }
      case '%': tb_append_char(tb, '%'); break;
      // A format ending in a single % must stop here, or the loop would step past the terminator.
      case '\0': return;
      default:
        tb_append_char(tb, '%');
        tb_append_char(tb, *p);
        break;
    }
  }
}
