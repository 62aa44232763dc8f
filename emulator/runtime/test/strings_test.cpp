// The image's memory and string functions against the C library's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/strings.h"

namespace {

// The C standard fixes just the sign of a comparison result, so signs are compared and not values.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(Strings, CopiesMovesAndFills) {
  char buf[32];
  // The x fill shows that the copy of 6 bytes leaves the seventh and eighth alone.
  std::memset(buf, 'x', sizeof buf);
  EXPECT_EQ(emrt::memcpy(buf, "abcdef", 6), buf);
  EXPECT_EQ(std::string(buf, 8), "abcdefxx");
  // Copying upwards from the low end would read bytes already overwritten and give "abababab".
  emrt::memmove(buf + 2, buf, 6);  // overlapping upwards
  EXPECT_EQ(std::string(buf, 8), "ababcdef");
  // In this direction the copy must start at the low end; from the high end it would give
  // "efefefef".
  emrt::memmove(buf, buf + 2, 6);  // and downwards
  EXPECT_EQ(std::string(buf, 8), "abcdefef");
  EXPECT_EQ(emrt::memset(buf, 0, 4), buf);
  EXPECT_EQ(std::string(buf, 6), std::string("\0\0\0\0ef", 6));
}

TEST(Strings, ComparesAsTheCLibraryDoes) {
  // The pair "\x80" and "\x01" needs bytes compared as unsigned: as signed chars 0x80 would be
  // negative and sort first.
  const struct {
    const char *a, *b;
    size_t n;
  } cases[] = {{"abc", "abc", 3}, {"abc", "abd", 3}, {"abd", "abc", 3}, {"ab", "abc", 3},
               {"abc", "ab", 3},  {"\x80", "\x01", 1}, {"abcX", "abcY", 3}, {"", "", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(sign(emrt::strcmp(c.a, c.b)), sign(std::strcmp(c.a, c.b))) << c.a << " " << c.b;
    EXPECT_EQ(sign(emrt::strncmp(c.a, c.b, c.n)), sign(std::strncmp(c.a, c.b, c.n))) << c.a << " " << c.b;
    // The shorter length plus its NUL keeps memcmp inside both strings: "ab" and "abc" compare 3
    // bytes and differ at the NUL.
    size_t m = std::min(std::strlen(c.a), std::strlen(c.b)) + 1;
    EXPECT_EQ(sign(emrt::memcmp(c.a, c.b, m)), sign(std::memcmp(c.a, c.b, m))) << c.a << " " << c.b;
  }
}

TEST(Strings, LengthsSearchAndBoundedCopy) {
  EXPECT_EQ(emrt::strlen(""), 0u);
  EXPECT_EQ(emrt::strlen("abc"), 3u);
  EXPECT_EQ(emrt::strnlen("abcdef", 4), 4u);
  EXPECT_EQ(emrt::strnlen("ab", 4), 2u);
  const char* s = "a:b:c";
  EXPECT_EQ(emrt::strchr(s, ':'), s + 1);
  EXPECT_EQ(emrt::strchr(s, 'x'), nullptr);
  // Searching for 0 finds the terminator, at index 5 here, and not a null pointer.
  EXPECT_EQ(emrt::strchr(s, 0), s + 5);
  char out[4];
  // strlcpy answers the source's full length: 6 against a buffer of 4 tells the caller that the
  // text was cut to 3 characters and a NUL.
  EXPECT_EQ(emrt::strlcpy(out, "abcdef", sizeof out), 6u);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(emrt::strlcpy(out, "ab", sizeof out), 2u);
  EXPECT_STREQ(out, "ab");
}

}  // namespace
