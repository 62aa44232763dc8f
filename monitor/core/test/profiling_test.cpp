// The profiling switch: off unless VEXAL_DO_PROFIL is "on"; when on, CPU time
// spent in the code from the given start is counted in the first bucket.
#include <cstdlib>
#include <ctime>

#include "core/profiling.h"
#include "mon_fixture.h"

namespace {

using ProfilingTest = MonTest;

// Spins until the first bucket counts a sample or two seconds of CPU time
// have passed; the samples seen.
__attribute__((noinline)) unsigned spin_until_sampled() {
  volatile unsigned x = 0;
  clock_t end = clock() + 2 * CLOCKS_PER_SEC;
  while (profile_counts[0] == 0 && clock() < end)
    for (int i = 0; i < 100000; ++i) x = x + 1;
  return profile_counts[0];
}

TEST_F(ProfilingTest, CountsOnlyWhenSwitchedOn) {
  const void *start = reinterpret_cast<const void *>(&spin_until_sampled);
  unsetenv("VEXAL_DO_PROFIL");
  EXPECT_FALSE(start_profiling(start));
  setenv("VEXAL_DO_PROFIL", "yes", 1);
  EXPECT_FALSE(start_profiling(start));
  setenv("VEXAL_DO_PROFIL", "on", 1);
  ASSERT_TRUE(start_profiling(start));
  EXPECT_GT(spin_until_sampled(), 0u);
  stop_profiling();
  unsigned seen = profile_counts[0];
  volatile unsigned x = 0;
  clock_t end = clock() + CLOCKS_PER_SEC / 5;
  while (clock() < end) x = x + 1;
  EXPECT_EQ(profile_counts[0], seen) << "no samples once stopped";
  unsetenv("VEXAL_DO_PROFIL");
}

}  // namespace
