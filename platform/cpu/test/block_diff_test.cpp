// Differential runs against the Unicorn engine with whole blocks: random
// sequences (of the rows that leave no flag undefined, no x87) run here in
// one run() each, or in pieces of random budgets, so that the engine runs
// its blocks as it would for a guest (translated runs among them), and
// Unicorn runs to where ours stopped; the state is compared at each stop
// and at every exception, in real mode, in 32-bit code at CPL 3 and with
// paging at CPL 1 and 3 in 32- and 16-bit code.
#include "diff_pair.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace {

using namespace diff;

struct Counts {
  uint64_t runs = 0, stops = 0;
  uint64_t faults[32] = {};
};

// Each sequence from three random states: one run() to its end, then in
// pieces of a few instructions, then in pieces of a few dozen.
void run_sequences(Pair& p, const Setup& setup, const char* what, uint64_t seed, unsigned sequences,
                   unsigned length, Counts& counts) {
  Rng r{seed * 0x9E3779B97F4A7C15ull + 7};
  static const uint32_t piece[3] = {1000000, 7, 40};
  for (unsigned q = 0; q < sequences; ++q) {
    const Sequence seq = make_sequence(r, setup.kind, length, RowMix::DefinedFlags);
    for (unsigned pass = 0; pass < 3; ++pass) {
      const std::string err = p.start(r, seq, (q * 3 + pass) % CodeSlots);
      if (!err.empty()) {
        ADD_FAILURE() << what << " seed " << seed << " sequence " << q << ": " << err;
        return;
      }
      ++counts.runs;
      for (unsigned n = 0; n < length * 5; ++n) {
        const uint32_t from = p.position();
        bool stopped = false;
        const uint32_t budget = pass == 0 ? piece[0] : 1 + r.below(piece[pass]);
        const std::string d = p.run_whole(budget, seq, stopped);
        ++counts.stops;
        if (!d.empty()) {
          ADD_FAILURE() << what << " seed " << seed << " sequence " << q << " pass " << pass << " from byte "
                        << from << " budget " << budget << " to byte " << p.position() << " (bytes "
                        << hex(seq.bytes, from, std::max<size_t>(p.position(), from) + 8) << "):" << d;
          return;
        }
        if (stopped || p.position() >= seq.bytes.size() - 1) break;
      }
    }
  }
}

Counts run(const Setup& setup, const char* what, uint64_t seeds, unsigned sequences) {
  Counts c;
  for_seeds(setup, seeds, c.faults, [&](Pair& p, uint64_t seed) {
    run_sequences(p, setup, what, seed, sequences, 60, c);
    return !::testing::Test::HasFailure();
  });
  std::printf("%s: %llu runs, %llu stops compared;", what, (unsigned long long)c.runs, (unsigned long long)c.stops);
  print_faults(c.faults);
  return c;
}

TEST(BlockDiff, Real16) {
  diff::Setup s{{false, false, 0}, false};
  s.halting_vectors = true;
  const Counts c = run(s, "16-bit real mode", 8, 200);
  EXPECT_GT(c.stops, 10000u);
}

TEST(BlockDiff, Flat32) {
  const Counts c = run({{true, true, 3}, false}, "32-bit code at CPL 3", 8, 200);
  EXPECT_GT(c.stops, 10000u);
  EXPECT_GT(c.faults[13], 0u);
}

TEST(BlockDiff, Paged) {
  static const diff::Setup setups[] = {
      {{true, true, 1}, true}, {{true, false, 1}, true}, {{true, true, 3}, true}, {{true, false, 3}, true}};
  static const char* const names[] = {"paged, 32-bit code at CPL 1", "paged, 16-bit code at CPL 1",
                                      "paged, 32-bit code at CPL 3", "paged, 16-bit code at CPL 3"};
  for (unsigned i = 0; i < 4; ++i) {
    const Counts c = run(setups[i], names[i], 4, 200);
    EXPECT_GT(c.stops, 5000u) << names[i];
  }
}

}  // namespace
