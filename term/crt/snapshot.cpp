#include "snapshot.h"

#include <cstring>

#include "crt_state.h"

namespace {

constexpr uint32_t kGroupMix[4] = {0, 0x55555555u, 0xAAAAAAAAu, 0x99999999u};

// A blank for the line length: a space of normal or bright white.
bool is_blank(uint16_t cell) { return (cell & 0xF7FF) == CRT_BLANK; }

// One row of cells from the adapter's memory; the start is any cell, the row
// wraps at the end of the 14-bit cell space and never leaves the window.
void copy_row(uint16_t *to, uint32_t first) {
  first &= CRT_ADAPTER_CELLS - 1;
  uint32_t run = CRT_ADAPTER_CELLS - first;
  if (run > CRT_COLS) run = CRT_COLS;
  std::memcpy(to, crt.window + 2 * first, 2 * run);
  if (run < CRT_COLS) std::memcpy(to + run, crt.window, 2 * (CRT_COLS - run));
}

}  // namespace

void line_signature(const uint16_t *line, uint32_t sig[2]) {
  uint32_t a = 0, b = 0;
  for (int group = 0; group < 10; ++group) {
    uint32_t k = uint32_t(10 - group);
    for (int j = 0; j < 4; ++j) {
      const uint16_t *cells = line + 2 * (4 * group + j);
      uint32_t w = uint32_t(cells[0]) | uint32_t(cells[1]) << 16;
      a = (a + w) ^ k;
      a ^= kGroupMix[j];
      b = (b << 1) | (a >> 31);
      a = (a << 1) | (b >> 31);
    }
  }
  sig[0] = a;
  sig[1] = b;
}

int line_length(const uint16_t *line) {
  int len = CRT_COLS;
  while (len > 0 && is_blank(line[len - 1])) --len;
  return len;
}

int count_equal_lines(const uint32_t (*a)[2], const uint32_t (*b)[2], int n) {
  int words = 0;
  for (int i = 0; i < n; ++i) words += (a[i][0] == b[i][0]) + (a[i][1] == b[i][1]);
  return words / 2;
}

int count_leading_equal(const uint32_t (*a)[2], const uint32_t (*b)[2], int n) {
  int i = 0;
  while (i < n && a[i][0] == b[i][0] && a[i][1] == b[i][1]) ++i;
  return i;
}

void makesnap(uint32_t first) {
  crt_log(CRT_LOG_CALLS, "makesnap\n");
  crt.current ^= 1;
  crtBufferSet &set = crt_new();
  crt.empty_lines = 0;
  for (int row = 0; row < crt.rows; ++row) {
    copy_row(set.snap[row], first + uint32_t(row) * CRT_COLS);
    line_signature(set.snap[row], set.sig[row]);
  }
  for (int row = 0; row < crt.rows; ++row) {
    set.len[row] = line_length(set.snap[row]);
    if (set.len[row] == 0) ++crt.empty_lines;
  }
}
