// The image's formatter against the C library's for the conversions the log
// lines use, and its bound.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/format.h"

namespace {

// Runs the same arguments through both formatters and compares the text and the returned length.
// The arguments are evaluated twice, so they must have no side effects. Results have to stay under
// 256 characters, or both texts are cut and their tails go uncompared.
#define EXPECT_FORMATS_LIKE_PRINTF(...)                                       \
  do {                                                                        \
    char ours[256], theirs[256];                                              \
    int n = emrt::format(ours, sizeof ours, __VA_ARGS__);                     \
    int m = snprintf(theirs, sizeof theirs, __VA_ARGS__);                     \
    EXPECT_STREQ(ours, theirs) << #__VA_ARGS__;                               \
    EXPECT_EQ(n, m) << #__VA_ARGS__;                                          \
  } while (0)

TEST(Format, ConversionsOfTheLogLinesAsPrintfWritesThem) {
  EXPECT_FORMATS_LIKE_PRINTF("plain text, no conversion");
  // The last value is the most negative int, whose magnitude does not fit in an int.
  EXPECT_FORMATS_LIKE_PRINTF("%d %i %d %d", 0, -1, 2147483647, int(0x80000000));
  EXPECT_FORMATS_LIKE_PRINTF("%u %x %X %o", 4000000000u, 0xdeadbeefu, 0xabcdefu, 8u);
  EXPECT_FORMATS_LIKE_PRINTF("%08x|%04X|%8x|%-8x|%-6d|%6d|%06d", 0x1234u, 0xab, 0x5u, 0x5u, -42, -42, -42);
  // Precision 0 prints nothing at all for the value 0, and -7 under "%5.3d" is " -007".
  EXPECT_FORMATS_LIKE_PRINTF("%.3d|%.0d|%5.3d|%-5.3x|%.0x", 7, 0, -7, 0xa, 0u);
  EXPECT_FORMATS_LIKE_PRINTF("%s|%10s|%-10s|%.3s|%-16.16s|%*s|%-*s|%.*s", "abc", "abc", "abc", "abcdef",
                             "a name longer than sixteen", 6, "ab", 6, "ab", 2, "abcdef");
  EXPECT_FORMATS_LIKE_PRINTF("%c%c|%3c|%-3c|", 'a', 'b', 'c', 'd');
  // The h sizes must cut their argument: 0x12345 prints as 2345 and 0x18000 as -32768.
  EXPECT_FORMATS_LIKE_PRINTF("%lx %ld %lu %hx %hd", 0xfedcba98ul, -5l, 6ul, 0x12345, 0x18000);
  EXPECT_FORMATS_LIKE_PRINTF("%llx %lld %llu", 0x123456789abcdef0ull, -1234567890123ll, 18446744073709551615ull);
  EXPECT_FORMATS_LIKE_PRINTF("%+d % d %+d %%", 5, 5, -5);
  // The last width is -5, which must act as a '-' flag with width 5.
  EXPECT_FORMATS_LIKE_PRINTF("%*d|%-*d|%*d", 5, 42, 5, 42, -5, 42);
  EXPECT_FORMATS_LIKE_PRINTF("%0*x %.*x", 8, 0xbeefu, 6, 0xbeefu);
  EXPECT_FORMATS_LIKE_PRINTF("wnInit: emTraceMask = %x, &emTraceMask = %lx\n", 0x20000000u, 0xbf00f000ul);
  EXPECT_FORMATS_LIKE_PRINTF("call=%6d tot=%6d ave=%6d buck=%3d ins=%s Addr=%s\n", 1, 2, 3, 4, "PUSHF  ", "c0001234");
}

// Compared with fixed texts, because the C standard leaves the form of %p to the library and does
// not define %s with a null pointer.
TEST(Format, ThePointerAndANullText) {
  char out[64];
  emrt::format(out, sizeof out, "%p", reinterpret_cast<void*>(0x1234));
  EXPECT_STREQ(out, "0x1234");
  // volatile hides the null from the compiler, which could otherwise warn about it.
  const char* volatile none = nullptr;
  emrt::format(out, sizeof out, "[%s]", none);
  EXPECT_STREQ(out, "[(null)]");
}

TEST(Format, OutputIsCutAtTheBufferAndAlwaysEnds) {
  char out[8];
  // Filled beforehand, so a NUL found in the buffer must come from the formatter.
  std::memset(out, 'X', sizeof out);
  // The whole text "abcdef-12345" has 12 characters, of which 7 fit before the NUL.
  EXPECT_EQ(emrt::format(out, sizeof out, "%s-%d", "abcdef", 12345), 12);
  EXPECT_STREQ(out, "abcdef-");
  // With room for one byte, only the NUL is written.
  char one[1] = {'X'};
  EXPECT_EQ(emrt::format(one, sizeof one, "abc"), 3);
  EXPECT_EQ(one[0], 0);
  char none[1] = {'X'};
  EXPECT_EQ(emrt::format(none, 0, "abc"), 3);
  EXPECT_EQ(none[0], 'X') << "a buffer of no size is not written";
}

}  // namespace
