/*
 * Drives crt's drawer inside the test process and checks its result against a model of the guest
 * screen. Opening builds the window, the record pipe and the global crt state; the guest helpers
 * then edit cells and CRTC registers, and a step sends one record through the pipe, refreshes, and
 * replays the new terminal bytes into the oracle. The comparison derives the expected screen from
 * the window and registers, not from what the drawer remembers. Since crt and the code-set tables
 * are global, one fixture is closed before the next opens.
 */
#include "drawer_fixture.h"

#include <curses.h>
#include <sys/mman.h>
#include <term.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "crt/crt_state.h"
#include "crt/output.h"
#include "crt/refresh.h"
#include "crt/signals.h"
#include "crt/term_init.h"
#include "kcs.h"
#include "nls.h"
#include "termsetup.h"

namespace {


uint32_t reg_pair(const vmonoRecord &r, int high) { return uint32_t(r.crtc[high]) << 8 | r.crtc[high + 1]; }

// The high byte goes into the lower-numbered register: 0x0B25 is stored as 0x0B, then 0x25.
void set_pair(vmonoRecord *r, int high, uint32_t value) {
  r->crtc[high] = uint8_t(value >> 8);
  r->crtc[high + 1] = uint8_t(value);
}

}  // namespace

void drawer_open(drawerFix *f, const char *term, bool iso) {
  setenv("TERMINFO", TERM_TEST_TERMINFO, 1);
  // curses prefers these variables to the terminfo size, so a value from the developer's shell
  // would defeat the 24-line terminals.
  unsetenv("LINES");
  unsetenv("COLUMNS");
  unsetenv("ISO_TERM");
  int err = 0;
  f->out_fd = memfd_create("crt-output", 0);
  setupterm(term, f->out_fd, &err);
  size_t page = size_t(sysconf(_SC_PAGESIZE));
  void *at = mmap(nullptr, CRT_WINDOW_SIZE + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  f->window = static_cast<uint8_t *>(at);
  // mprotect needs a page-aligned address, so CRT_WINDOW_SIZE has to be a multiple of the page
  // size.
  mprotect(f->window + CRT_WINDOW_SIZE, page, PROT_NONE);
  for (uint32_t i = 0; i < CRT_WINDOW_SIZE; i += 2) {
    f->window[i] = ' ';
    f->window[i + 1] = 0x07;
  }
  if (pipe(f->records) != 0) f->records[0] = f->records[1] = -1;
  // The reset wipes every field, so the window, descriptors and parent are filled in after it.
  crt = crtState{};
  crt.window = f->window;
  crt.screen_fd = f->records[0];
  crt.out_fd = f->out_fd;
  crt.parent = getppid();
  int scroll_region = 0;
  check_term_caps(&scroll_region);
  crt.scroll_region = scroll_region != 0;
  crt_term_init();
  if (iso) {
    setenv("KCSPATH", KCS_BUILD_DIR, 1);
    setenv("LANG", "C", 1);
    setenv("ISO_TERM", "1", 1);
    crt_codeset_init();
  }
  // These flags are globals outside crtState, so the reset above does not clear what an earlier
  // test left in them.
  crt_redraw = crt_wake = crt_paused = crt_cs_waiting = 0;
  f->out_read = 0;
  f->record = vmonoRecord{};
  // The oracle is sized by crt.rows and so opens after the terminal setup.
  oracle_open(&f->oracle, crt.rows, CRT_COLS, iso);
}

void drawer_close(drawerFix *f) {
  oracle_close(&f->oracle);
  if (cur_term) del_curterm(cur_term);
  for (kcsTable **table : {&unix_table, &dos_table, &win_table}) {
    if (*table) kcs_release_table(*table);
    *table = nullptr;
  }
  if (f->window) munmap(f->window, CRT_WINDOW_SIZE + size_t(sysconf(_SC_PAGESIZE)));
  f->window = nullptr;
  for (int &fd : f->records) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  if (f->out_fd >= 0) close(f->out_fd);
  f->out_fd = -1;
}

uint16_t *guest_cell(drawerFix *f, uint32_t start, int row, int col) {
  // The mask wraps only because the cell count is a power of two: with the start at the last cell,
  // row 0, column 1 is cell 0.
  uint32_t cell = (start + uint32_t(row) * CRT_COLS + uint32_t(col)) & (CRT_ADAPTER_CELLS - 1);
  return reinterpret_cast<uint16_t *>(f->window + 2 * cell);
}

uint32_t guest_start(const drawerFix *f) { return reg_pair(f->record, CRTC_START_HIGH) & (CRT_ADAPTER_CELLS - 1); }

void guest_set_start(drawerFix *f, uint32_t start) { set_pair(&f->record, CRTC_START_HIGH, start); }

void guest_set_cursor(drawerFix *f, int row, int col) {
  // The register holds an absolute cell, so set the start first. With start 0x800, row 10, column
  // 5 gives 2048 + 805 = 0x0B25; a later change of start moves the cursor on the screen.
  set_pair(&f->record, CRTC_CURSOR_HIGH, guest_start(f) + uint32_t(row * CRT_COLS + col));
}

void guest_cursor_off(drawerFix *f, bool off) {
  uint8_t &r10 = f->record.crtc[CRTC_CURSOR_START];
  r10 = off ? (r10 | CRTC_CURSOR_OFF) : (r10 & ~CRTC_CURSOR_OFF);
}

void guest_fill(drawerFix *f, uint16_t cell) {
  for (int row = 0; row < 25; ++row)
    for (int col = 0; col < CRT_COLS; ++col) *guest_cell(f, guest_start(f), row, col) = cell;
}

bool drawer_step(drawerFix *f, uint32_t flags) {
  f->record.vmono_flags = flags;
  if (write(f->records[1], &f->record, sizeof f->record) != ssize_t(sizeof f->record)) return false;
  bool worked = crt_refresh();
  scr_flush();
  // The file keeps all output since opening; its end minus out_read is what this step added. pread
  // leaves the shared file offset at the end, where the next output belongs.
  long end = lseek(f->out_fd, 0, SEEK_END);
  f->last_output.assign(size_t(end - f->out_read), '\0');
  if (pread(f->out_fd, f->last_output.data(), f->last_output.size(), f->out_read) < 0) f->last_output.clear();
  f->out_read = end;
  oracle_feed(&f->oracle, f->last_output.data(), f->last_output.size());
  return worked;
}

unsigned expected_attrs(attrStyle style, uint8_t attr) {
  unsigned out = 0;
  bool bright = attr & 0x08;
  // The mask drops bright (0x08) and blink (0x80), which are added below. So 0x09 is underline
  // plus bold in the standard style, and 0x78 is reverse plus bold.
  switch (attr & 0x77) {
    case 0x07:
      if (style == attrStyle::normal_bold && !bright) out = ORACLE_DIM;
      break;
    case 0x01: out = ORACLE_UNDERLINE; break;
    case 0x00: out = ORACLE_INVISIBLE; break;
    default: out = ORACLE_REVERSE; break;
  }
  if (bright && style == attrStyle::standard) out |= ORACLE_BOLD;
  if (bright && style == attrStyle::dim_bold) out |= ORACLE_DIM;
  if (attr & 0x80) out |= ORACLE_BLINK;
  return out;
}

std::string drawer_mismatch(const drawerFix *f, bool skip_last_col) {
  drawerFix *g = const_cast<drawerFix *>(f);
  uint32_t start = guest_start(f);
  int first_line = crt.bottom_view ? 1 : 0;
  for (int row = 0; row < crt.rows; ++row) {
    for (int col = 0; col < CRT_COLS; ++col) {
      if (skip_last_col && col == CRT_COLS - 1) continue;
      uint16_t cell = *guest_cell(g, start, row + first_line, col);
      uint8_t code = cell & 0xff, attr = uint8_t(cell >> 8);
      // Codes 0 and 0xff and the invisible attributes must appear as blanks. On a blank only
      // reverse and underline can be seen, so other attribute differences are accepted there.
      bool space = !(attr & 0x77) || code == 0 || code == 0xff || code == ' ';
      oracleCell got = oracle_cell(&f->oracle, row, col);
      unsigned want_attrs = expected_attrs(f->style, attr);
      bool ok = space ? got.ch == ' ' && (got.attrs & (ORACLE_REVERSE | ORACLE_UNDERLINE)) ==
                                             (want_attrs & (ORACLE_REVERSE | ORACLE_UNDERLINE))
                      : got.ch == code && got.attrs == want_attrs;
      if (!ok)
        return "cell " + std::to_string(row) + "," + std::to_string(col) + ": guest " + std::to_string(cell) +
               ", terminal " + std::to_string(got.ch) + " attrs " + std::to_string(got.attrs) + "\nrow: [" +
               oracle_row_text(&f->oracle, row) + "]";
    }
  }
  uint32_t cursor = reg_pair(f->record, CRTC_CURSOR_HIGH) & (CRT_ADAPTER_CELLS - 1);
  // Subtracting under the mask handles a screen that wraps: start at the last cell and cursor at
  // cell 0 give offset 1.
  uint32_t offset = (cursor - start) & (CRT_ADAPTER_CELLS - 1);
  int row = offset / CRT_COLS > 24 ? 24 : int(offset / CRT_COLS), col = int(offset % CRT_COLS);
  bool hidden = f->record.crtc[CRTC_CURSOR_START] & CRTC_CURSOR_OFF;
  if (crt.rows < 25 && crt.bottom_view) {
    if (row == 0) hidden = true;
    else --row;
  } else if (row >= crt.rows) {
    // In the top view of a short terminal the cursor lies below the last row. The clamped position
    // matters when the terminal cannot hide its cursor, because it is then compared after all.
    row = crt.rows - 1;
    hidden = true;
  }
  if (!crt.can_hide_cursor) hidden = false;
  if (f->oracle.cursor_shown == hidden) return hidden ? "cursor shown" : "cursor hidden";
  int got_row, got_col;
  oracle_cursor(&f->oracle, &got_row, &got_col);
  if (!hidden && (got_row != row || got_col != col))
    return "cursor at " + std::to_string(got_row) + "," + std::to_string(got_col) + ", guest " +
           std::to_string(row) + "," + std::to_string(col);
  return "";
}
