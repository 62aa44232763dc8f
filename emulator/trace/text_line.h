// A log line built in pieces in a bounded buffer: what does not fit is cut,
// and the text always ends in a NUL.
#pragma once

#include <stdint.h>

struct TextLine {
  static constexpr uint32_t kSize = 256;
  char text[kSize];
  uint32_t length;

  TextLine() : text{}, length(0) {}
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Spaces up to column (no cut when the line is already longer).
  void pad(uint32_t column);
};
