// crt_bench: the bytes crt sends the terminal for one frame: a full redraw, a
// one-line scroll and a one-cell change, on the test terminals.
#include <cstdio>
#include <string>

#include "crt/crt_state.h"
#include "crt/signals.h"
#include "drawer_fixture.h"

namespace {

// A screen full of text with a few attributes, as an editor shows it.
void fill(drawerFix *f, int seed) {
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < 80; ++col) {
      int k = (row * 31 + col * 7 + seed) % 97;
      uint8_t attr = k < 6 ? 0x70 : k < 9 ? 0x0F : 0x07;
      *guest_cell(f, 0, row, col) = uint16_t(attr << 8 | (col % 9 == 8 ? ' ' : 'a' + k % 26));
    }
}

void scroll_one(drawerFix *f) {
  for (int row = 0; row < 24; ++row)
    for (int col = 0; col < 80; ++col) *guest_cell(f, 0, row, col) = *guest_cell(f, 0, row + 1, col);
  for (int col = 0; col < 80; ++col) *guest_cell(f, 0, 24, col) = uint16_t(0x0700 | ('A' + col % 26));
}

void measure(const char *term) {
  drawerFix f;
  drawer_open(&f, term);
  guest_set_cursor(&f, 24, 79);
  fill(&f, 0);
  drawer_step(&f, VMONO_SCREEN_DIRTY);
  crt_redraw = 1;
  drawer_step(&f, VMONO_SCREEN_DIRTY);
  size_t redraw = f.last_output.size();
  scroll_one(&f);
  drawer_step(&f, VMONO_SCREEN_DIRTY);
  size_t scroll = f.last_output.size();
  *guest_cell(&f, 0, 12, 40) = 0x0700 | '#';
  drawer_step(&f, VMONO_SCREEN_DIRTY);
  size_t cell = f.last_output.size();
  std::printf("%-14s full redraw %5zu bytes   one-line scroll %4zu bytes   one-cell change %3zu bytes\n", term,
              redraw, scroll, cell);
  drawer_close(&f);
}

}  // namespace

int main() {
  std::printf("crt output per frame (80 x 25 guest screen):\n");
  for (const char *term : {"vxterm", "vxterm-lrc", "vxterm-nocsr", "vxterm-24"}) measure(term);
  return 0;
}
