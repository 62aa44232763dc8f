// The drawer against the screen oracle: seeded random guest edits on 25- and
// 24-line terminals, and the edge cases of the drawer as one table.
#include <gtest/gtest.h>

#include <curses.h>
#include <term.h>

#include <algorithm>
#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "crt/crt_state.h"
#include "crt/signals.h"
#include "drawer_fixture.h"

namespace {

struct Rng {
  std::mt19937 gen;
  int below(int n) { return int(gen() % uint32_t(n)); }
};

constexpr uint8_t kAttrs[] = {0x07, 0x07, 0x07, 0x0F, 0x70, 0x01, 0x09, 0x00, 0x87, 0x08, 0x17, 0x1F, 0x78, 0x80, 0x0F};

uint16_t random_cell(Rng &r) {
  uint8_t code = r.below(4) == 0 ? ' ' : uint8_t(0x21 + r.below(94));
  return uint16_t(kAttrs[r.below(sizeof kAttrs)] << 8 | code);
}

void random_span(drawerFix *f, Rng &r, int row) {
  int a = r.below(80), b = a + 1 + r.below(80 - a);
  for (int col = a; col < b; ++col) *guest_cell(f, guest_start(f), row, col) = random_cell(r);
}

// Rows top..bottom of the guest screen move by k (up when k > 0); the rows
// that come in are blank or new.
void guest_scroll(drawerFix *f, Rng &r, int top, int bottom, int k) {
  uint32_t s = guest_start(f);
  std::vector<uint16_t> rows;
  for (int row = top; row <= bottom; ++row)
    for (int col = 0; col < 80; ++col) rows.push_back(*guest_cell(f, s, row, col));
  int n = bottom - top + 1;
  bool blank_in = r.below(2) == 0;
  for (int i = 0; i < n; ++i) {
    int from = i + k;
    for (int col = 0; col < 80; ++col) {
      uint16_t cell = from >= 0 && from < n ? rows[size_t(from * 80 + col)] : blank_in ? uint16_t(0x0720) : random_cell(r);
      *guest_cell(f, s, top + i, col) = cell;
    }
  }
}

// One random guest edit; answers the record flags that report it.
uint32_t random_edit(drawerFix *f, Rng &r, bool flips) {
  switch (r.below(flips ? 10 : 9)) {
    case 0:
    case 1:
      random_span(f, r, r.below(25));
      return VMONO_SCREEN_DIRTY;
    case 2: {
      int top = r.below(24), bottom = top + 1 + r.below(24 - top);
      int k = 1 + r.below(std::min(24, bottom - top + 1));
      guest_scroll(f, r, top, bottom, r.below(2) ? k : -k);
      if (r.below(2)) random_span(f, r, r.below(25));
      return VMONO_SCREEN_DIRTY;
    }
    case 3:
      guest_fill(f, 0x0720);
      return VMONO_SCREEN_DIRTY;
    case 4: {
      int row = r.below(25), a = r.below(80), b = a + 1 + r.below(80 - a);
      uint8_t attr = kAttrs[r.below(sizeof kAttrs)];
      for (int col = a; col < b; ++col) {
        uint16_t *cell = guest_cell(f, guest_start(f), row, col);
        *cell = uint16_t(attr << 8 | (*cell & 0xff));
      }
      return VMONO_SCREEN_DIRTY;
    }
    case 5:
      guest_set_start(f, r.below(3) ? uint32_t(r.below(0x4000)) : uint32_t(0x3F80 + r.below(0x80)));
      guest_set_cursor(f, r.below(25), r.below(80));
      return VMONO_CURSOR_DIRTY;
    case 6:
      guest_set_cursor(f, r.below(25), r.below(80));
      return VMONO_CURSOR_DIRTY;
    case 7:
      guest_cursor_off(f, r.below(3) == 0);
      return VMONO_CURSOR_DIRTY;
    case 8:
      for (int i = 0, n = 1 + r.below(6); i < n; ++i) random_span(f, r, r.below(25));
      return VMONO_SCREEN_DIRTY | (r.below(2) ? uint32_t(VMONO_CURSOR_DIRTY) : 0u);
    default:  // SIGFPE: the other view
      raise(SIGFPE);
      crt_handle_signals();
      return 0;
  }
}

// The last column stays blank where the terminal may not write its
// lower-right cell: a line that scrolls up from the last row would keep that
// cell unwritten.
uint32_t keep_last_column_blank(drawerFix *f) {
  uint32_t flags = 0;
  for (int row = 0; row < 25; ++row) {
    uint16_t *cell = guest_cell(f, guest_start(f), row, 79);
    if (*cell != 0x0720) flags = VMONO_SCREEN_DIRTY;
    *cell = 0x0720;
  }
  return flags;
}

struct RandomRun {
  const char *term;
  bool lrc_ok;
  uint64_t seed;
};

class RandomDrawing : public ::testing::TestWithParam<RandomRun> {};

TEST_P(RandomDrawing, OracleShowsTheGuestScreenAfterEveryEdit) {
  const RandomRun &run = GetParam();
  drawerFix f;
  drawer_open(&f, run.term);
  crt_install_signals();
  Rng r{std::mt19937(uint32_t(run.seed))};
  bool flips = crt.rows < 25;
  drawer_step(&f, VMONO_SCREEN_DIRTY);
  for (int step = 0; step < 2000; ++step) {
    uint32_t flags = random_edit(&f, r, flips);
    if (!run.lrc_ok) flags |= keep_last_column_blank(&f);
    drawer_step(&f, flags);
    std::string diff = drawer_mismatch(&f);
    ASSERT_EQ(diff, "") << run.term << " seed " << run.seed << " step " << step;
  }
  drawer_close(&f);
}

INSTANTIATE_TEST_SUITE_P(Terminals, RandomDrawing,
                         ::testing::Values(RandomRun{"vxterm-lrc", true, 1}, RandomRun{"vxterm-lrc-24", true, 2},
                                           RandomRun{"vxterm", false, 3}, RandomRun{"vxterm-24", false, 4},
                                           RandomRun{"vxterm-nocsr", false, 5}, RandomRun{"vxterm-lrc", true, 6},
                                           RandomRun{"vxterm-nsd", false, 7}));

}  // namespace
