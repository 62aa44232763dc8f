// Differential runs against the Unicorn engine: random instruction sequences,
// x87 instructions among them, run here and on Unicorn, state compared after
// every instruction (flags masked by the ones documented as undefined;
// Unicorn's known x87 divergences counted apart). In 16-bit real mode; in
// 32-bit code at CPL 3 with segments from a GDT and LDT; and with paging on,
// every page present, at CPL 1 and 3 in 32- and 16-bit code segments, where
// the faults of segment loads, far transfers and reads are compared too.
// (CPL 1 stands for the supervisor: ring 0 is never interpreted.)
#include "diff_pair.h"
#include "diff_x87.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

using namespace diff;

struct Counts {
  uint64_t instructions = 0;
  uint64_t x87 = 0;  // of them x87 instructions
  uint64_t faults[32] = {};
  void add(const Counts& o) {
    instructions += o.instructions;
    x87 += o.x87;
    for (int v = 0; v < 32; ++v) faults[v] += o.faults[v];
  }
};

// Runs `sequences` random sequences of `length` instructions from seed on
// p, counting the instructions compared; reports the first difference.
void run_sequences(Pair& p, const Setup& setup, const char* what, uint64_t seed, unsigned sequences,
                   unsigned length, Counts& counts) {
  Rng r{seed * 0x9E3779B97F4A7C15ull + 1};
  for (unsigned q = 0; q < sequences; ++q) {
    const Sequence seq = make_sequence(r, setup.kind, length);
    // Each sequence runs from several random states.
    for (unsigned pass = 0; pass < 3; ++pass) {
      const std::string err = p.start(r, seq, (q * 3 + pass) % CodeSlots);
      if (!err.empty()) {
        ADD_FAILURE() << what << " seed " << seed << " sequence " << q << ": " << err;
        return;
      }
      uint32_t last = 0;
      for (size_t n = 0; n < length * 5; ++n) {
        const uint32_t at = p.position();
        if (at >= seq.bytes.size() - 1) break;  // the HLT, or out of the sequence
        size_t k = 0;
        while (k + 1 < seq.starts.size() && seq.starts[k + 1] <= at) ++k;
        bool stopped = false;
        p.compare_fp = at >= seq.fp_from;
        const uint32_t prev = last;
        last = at;
        const std::string d = p.step(undefined_after_step(seq, k, at), stopped);
        ++counts.instructions;
        if (is_x87(seq.bytes, at)) ++counts.x87;
        if (!d.empty()) {
          if (const Divergence* known = known_divergence(seq.bytes, at, p.ours_fsw(), p.theirs_fsw(), d)) {
            if (!known->resync) break;
            p.take_their_fsw();
            continue;
          }
          ADD_FAILURE() << what << " seed " << seed << " sequence " << q << " row '" << row_name(*seq.rows[k])
                        << "' bytes " << hex(seq.bytes, seq.starts[k], at) << "| " << hex(seq.bytes, at, at + 15)
                        << "(after " << hex(seq.bytes, prev, at) << "):" << d;
          return;
        }
        if (stopped) break;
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
  std::printf("%s: %llu instructions compared (%llu x87);", what, (unsigned long long)c.instructions,
              (unsigned long long)c.x87);
  print_faults(c.faults);
  for (unsigned i = 0; i < divergence_count; ++i) {
    if (divergences[i].seen) std::printf("  Unicorn's known divergence, seen %u times: %s\n", divergences[i].seen, divergences[i].what);
    divergences[i].seen = 0;
  }
  return c;
}

TEST(UnicornDiff, Real16) {
  const Counts c = run({{false, false, 0}, false}, "16-bit real mode", 12, 250);
  EXPECT_GT(c.instructions, 500000u);
  EXPECT_GT(c.faults[0], 0u);  // #DE
}

// The faults of segment loads and far transfers compared: #GP, #NP, #SS.
void expect_segment_faults(const Counts& c) {
  EXPECT_GT(c.instructions, 500000u);
  EXPECT_GT(c.faults[13], 0u);
  EXPECT_GT(c.faults[11], 0u);
  EXPECT_GT(c.faults[12], 0u);
}

TEST(UnicornDiff, Flat32) {
  expect_segment_faults(run({{true, true, 3}, false}, "32-bit code at CPL 3", 12, 250));
}

TEST(UnicornDiff, PagedCpl1) {
  Counts c = run({{true, true, 1}, true}, "paged, 32-bit code at CPL 1", 6, 250);
  c.add(run({{true, false, 1}, true}, "paged, 16-bit code at CPL 1", 6, 250));
  expect_segment_faults(c);
}

TEST(UnicornDiff, PagedCpl3) {
  Counts c = run({{true, true, 3}, true}, "paged, 32-bit code at CPL 3", 6, 250);
  c.add(run({{true, false, 3}, true}, "paged, 16-bit code at CPL 3", 6, 250));
  expect_segment_faults(c);
  EXPECT_GT(c.faults[14], 0u);  // reads of the supervisor page
}

}  // namespace
