// Bounded text building: formats, and truncation instead of overrun.
#include <gtest/gtest.h>

#include <string>

#include "text.h"

namespace {

// Runs the formatter through a variadic helper that returns the text and overflow flag together,
// then checks text_copy on its own.
struct Built {
  std::string text;
  bool overflow;
};

Built Format(size_t capacity, const char* format, ...) {
  char buffer[64];
  TextBuilder tb;
  // Capacity must not exceed the 64 bytes of buffer.
  tb_start(&tb, buffer, capacity);
  va_list args;
  va_start(args, format);
  tb_vformat(&tb, format, args);
  va_end(args);
  return {buffer, tb.overflow};
}

TEST(BoundedText, FormatsAndTruncates) {
  Built ok = Format(64, "%s:%d %u %x %c %% %q", "port", -12, 4000000000u, 0x4f50u, 'z');
  EXPECT_EQ(ok.text, "port:-12 4000000000 4f50 z % %q");
  EXPECT_FALSE(ok.overflow);
  Built cut = Format(8, "vm86pid%u", 1234u);
  EXPECT_EQ(cut.text, "vm86pid");
  EXPECT_TRUE(cut.overflow);
  // INT32_MIN has no positive int counterpart; seven characters fit before the terminator.
  EXPECT_EQ(Format(8, "%d", INT32_MIN).text, "-214748");

  char small[4] = "abc";
  // Four characters plus terminator need five bytes, so the copy fails and empties the
  // destination.
  EXPECT_FALSE(text_copy(small, sizeof small, "abcd"));
  EXPECT_STREQ(small, "");
  EXPECT_TRUE(text_copy(small, sizeof small, "abc"));
  EXPECT_STREQ(small, "abc");
}

}  // namespace
