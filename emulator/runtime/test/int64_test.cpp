// The image's 64-bit division against the compiler's on random and edge operands.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "runtime/int64.h"

namespace {

TEST(Int64, DivisionAgreesWithTheCompilers) {
  // The fixed seed gives the same operands on each run, so a failure can be repeated.
  std::mt19937_64 rng(7);
  const uint64_t edges[] = {0, 1, 2, 9, 10, 0xffffffffu, 0x100000000ull, 0x7fffffffffffffffull,
                            0x8000000000000000ull, 0xffffffffffffffffull};
  // ASSERT leaves the lambda, not the test, so the loops go on with the next pair after a
  // mismatch.
  auto check = [](uint64_t n, uint64_t d) {
    uint64_t r = 0;
    ASSERT_EQ(emrt::udivmod64(n, d, &r), n / d) << n << " / " << d;
    ASSERT_EQ(r, n % d) << n << " % " << d;
    int64_t sn = int64_t(n), sd = int64_t(d), sr = 0;
    if (sd == -1 && sn == INT64_MIN) return;  // overflows in the compiler's too
    ASSERT_EQ(emrt::sdivmod64(sn, sd, &sr), sn / sd) << sn << " / " << sd;
    ASSERT_EQ(sr, sn % sd) << sn << " % " << sd;
  };
  for (uint64_t n : edges)
    for (uint64_t d : edges)
      if (d) check(n, d);
  for (int i = 0; i < 20000; ++i) {
    // The shift of 0 to 63 bits varies the divisor's width; full-width divisors would give mostly
    // tiny quotients. It can also leave 0, which is skipped.
    uint64_t n = rng(), d = rng() >> (rng() % 64);
    if (d) check(n, d);
  }
  EXPECT_EQ(emrt::udivmod64(100, 7, nullptr), 14u) << "the remainder is optional";
}

}  // namespace
