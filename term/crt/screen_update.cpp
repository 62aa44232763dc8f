/*
 * Brings the terminal from the previous snapshot to the newest one by a full redraw, by a scroll
 * with repairs, or by changing single cells. scr_update compares the two buffer sets and goes on
 * to new_screen or check_scroll, and check_scroll combines scroll_up, scroll_down and scr_fix.
 * makesnap must have run first, since it decides which set is new and which is old. The steps
 * share the cursor position and scrolling region kept in crt, which must match the real terminal.
 */
#include "screen_update.h"

#include <curses.h>
#include <term.h>

#include "cell_out.h"
#include "crt_state.h"
#include "cursor.h"
#include "output.h"
#include "snapshot.h"

namespace {

constexpr int kEmptyForRedraw = 18;  // more empty lines than this, and
constexpr int kEqualForRedraw = 9;   // at most this many kept: a redraw
constexpr int kBlankRun = 5;         // blank cells skipped by cursor motion

bool differs(const uint32_t a[2], const uint32_t b[2]) { return a[0] != b[0] || a[1] != b[1]; }

// The last row's full-width line stops one short of the lower-right cell.
int shown_length(int row, int len) {
  // A character written in the lower-right corner can make a terminal with automatic margins
  // scroll the whole screen, so column 79 is left out there unless lrc_ok is set.
  return row == crt.rows - 1 && len == CRT_COLS && !crt_opt.lrc_ok ? CRT_COLS - 1 : len;
}

// Erasing capabilities fill with the attributes in force on many terminals:
// blanks are made with the normal attribute.
void erase_cap(const char *cap, int affected = 1) {
  send_attr(0x07);
  scr_cap(cap, affected);
}

bool run_blank(uint16_t cell) { return cell == 0x0720 || cell == 0x0820; }

int clamp_row(int row) { return row < 0 ? 0 : row >= crt.rows ? crt.rows - 1 : row; }

// A new scrolling region, and the cursor put back where it was.
void set_region(int top, int bottom) {
  if (top == crt.region_top && bottom == crt.region_bottom) return;
  scr_cap(tiparm(change_scroll_region, top, bottom));
  // Setting a region leaves the cursor undefined, so it is addressed again; a column of 80, just
  // past a full line, is brought back to 79.
  int col = crt.cur_col < CRT_COLS ? crt.cur_col : CRT_COLS - 1;
  scr_cap(tiparm(cursor_address, crt.cur_row, col));
  crt.cur_col = col;
  crt.region_top = top;
  crt.region_bottom = bottom;
}

void write_if_not_empty(int line, int row) {
  int len = crt_new().len[line];
  if (len > 0) write_new_line(line, row, len);
}

// Scroll arguments inside the screen; false when nothing is to be done.
bool scroll_args(const char *what, int *top, int *bottom, int *n) {
  // With 24 rows, 20..30 by 6 becomes 20..23 by 4. A negative n stays as it is and fails the last
  // test, as does a region of one row.
  if (*top < 0 || *bottom >= crt.rows || *top > *bottom || *n < 0 || *n > *bottom - *top + 1) {
    crt_log(CRT_LOG_GENERAL, "ERR:%s start=%d end=%d nrow=%d\n", what, *top, *bottom, *n);
    *top = clamp_row(*top);
    *bottom = clamp_row(*bottom);
    if (*n > *bottom - *top + 1) *n = *bottom - *top + 1;
  }
  return *top < *bottom && *n > 0;
}

}  // namespace

void scr_update() {
  crt_log(CRT_LOG_CALLS, "scr_update\n");
  int equal = count_equal_lines(crt_new().sig, crt_old().sig, crt.rows);
  if (equal == crt.rows) return;
  // One clear wipes all the empty lines, so 19 of them with 9 lines kept means a redraw; 18 empty,
  // or 10 kept, goes to check_scroll.
  if (crt.empty_lines > kEmptyForRedraw && equal <= kEqualForRedraw) new_screen();
  else check_scroll();
}

void check_scroll() {
  const uint32_t(*now)[2] = crt_new().sig;
  const uint32_t(*was)[2] = crt_old().sig;
  int start = 0;
  while (start < crt.rows && !differs(now[start], was[start])) ++start;
  if (start == crt.rows) {
    crt_log(CRT_LOG_SCREEN, "no change\n");
    return;
  }
  // Needs no lower bound: line start differs, so the search stops there at the latest.
  int end = crt.rows - 1;
  while (!differs(now[end], was[end])) --end;
  if (start == end) {
    crt_log(CRT_LOG_SCREEN, "line %d changed\n", start);
    scr_fix(start, start, 1);
    return;
  }
  crt_log(CRT_LOG_SCREEN, "start=%d end=%d\n", start, end);
  enum { none, up, down } direction = none;
  int best = count_equal_lines(now + start, was + start, end - start + 1), pos = start;
  for (int i = start; i <= end + 1; ++i) {
    int n = end - i + 1;
    if (best > n) break;
    int by_up = count_equal_lines(now + start, was + i, n);
    int by_down = count_equal_lines(now + i, was + start, n);
    if (by_up >= best || by_down >= best) {
      pos = i;
      if (by_up >= by_down) {
        best = by_up;
        direction = up;
      } else {
        best = by_down;
        direction = down;
      }
    }
  }
  int shift = pos - start;
  // When nothing matches, ties at zero carry pos past end, so best has to be tested as well as
  // shift.
  if (shift == 0 || best == 0 || direction == none) {
    crt_log(CRT_LOG_SCREEN, "row=%d cnt=%d d=%d\n", start, best, int(direction));
    scr_fix(start, start, end - start + 1);
    return;
  }
  // The longest run of lines that moved by the shift.
  int run_start = start, run_len = 0;
  for (int j = start; end - j - shift > run_len;) {
    int n = end - j - shift + 1;
    int m = direction == up ? count_leading_equal(now + j, was + j + shift, n)
                            : count_leading_equal(now + j + shift, was + j, n);
    if (m > run_len) {
      run_start = j;
      run_len = m;
    }
    j += m + 1;
  }
  int run_end = run_start + run_len - 1, moved = run_len + shift;
  if (start < run_start) {
    crt_log(CRT_LOG_SCREEN, "fix upper\n");
    scr_fix(start, start, run_start - start);
  }
  if (direction == up) {
    crt_log(CRT_LOG_SCREEN, "scroll up\n");
    // A scroll must keep enough lines to be worth it: shift 4 with a run of 3 gives moved 7, and 4
    // > 4 is false, so it scrolls; shift 5 with a run of 2 gives 5 > 4, and the rows are rewritten
    // in place.
    if (shift > 2 * moved / 3) {
      scr_fix(run_start, run_start, moved);
    } else {
      scroll_up(run_start, run_end + shift, shift);
      scr_fix(run_start, run_start + shift, run_end - run_start);
    }
  } else {
    crt_log(CRT_LOG_SCREEN, "scroll down\n");
    if (shift > 2 * moved / 3) {
      scr_fix(run_start, run_start, moved);
    } else if (crt_opt.no_scroll_down) {
      new_screen();
      return;
    } else {
      scroll_down(run_start, run_end + shift, shift);
      scr_fix(run_start + shift, run_start, run_end - run_start);
    }
  }
  crt_log(CRT_LOG_SCREEN, "fix lower\n");
  scr_fix(run_end + shift + 1, run_end + shift + 1, end - run_end - shift);
}

// Cells are compared with the old line that the terminal row shows by now, which after a scroll
// has another number; a wrong old_row would leave stale cells standing.
void scr_fix(int new_row, int old_row, int n) {
  crt_log(CRT_LOG_CALLS, "scr_fix %d %d %d\n", new_row, old_row, n);
  if (n <= 0) return;
  if (new_row < 0 || new_row >= crt.rows || old_row < 0 || old_row >= crt.rows || n > crt.rows - new_row ||
      n > crt.rows - old_row) {
    crt_log(CRT_LOG_GENERAL, "ERR:scr_fix:new=%d old=%d nrow=%d", new_row, old_row, n);
    int fallback = crt.rows > 1 ? 1 : 0;
    if (new_row < 0 || new_row >= crt.rows) new_row = fallback;
    if (old_row < 0 || old_row >= crt.rows) old_row = fallback;
    if (n > crt.rows - new_row) n = crt.rows - new_row;
    if (n > crt.rows - old_row) n = crt.rows - old_row;
  }
  const crtBufferSet &now = crt_new(), &was = crt_old();
  for (int i = 0; i < n; ++i) {
    int row = new_row + i, old = old_row + i;
    if (!differs(now.sig[row], was.sig[old])) continue;
    int len = shown_length(row, now.len[row]);
    if (len == 0) {
      move_optim(row, 0, "scr_fix#1");
      erase_cap(clr_eol);
      continue;
    }
    for (int col = 0; col < len; ++col) {
      uint16_t cell = now.snap[row][col];
      if (cell == was.snap[old][col]) continue;
      send_attr(uint8_t(cell >> 8));
      if (row != crt.cur_row || col != crt.cur_col) move_optim(row, col, "scr_fix#2");
      put_cell(cell, crtWriter::fixed_cell);
    }
    if (len < was.len[old]) {
      move_optim(row, len, "scr_fix#3");
      erase_cap(clr_eol);
    }
  }
}

void write_new_line(int line, int row, int len) {
  crt_log(CRT_LOG_CALLS, "write_new_line %d %d %d\n", line, row, len);
  if (line < 0 || line >= crt.rows) {
    crt_log(CRT_LOG_GENERAL, "ERR:write_new_line row=%d\n", line);
    line = crt.rows > 1 ? 1 : 0;
  }
  len = shown_length(row, len);
  const uint16_t *cells = crt_new().snap[line];
  for (int col = 0; col < len;) {
    int run = 0;
    while (col + run < len && run_blank(cells[col + run])) ++run;
    if (run >= kBlankRun && col + run < len) {
      col += run;
      move_optim(row, col, "write_new_line");
      continue;
    }
    if (run >= kBlankRun) break;  // blanks to the end: the row was cleared
    put_cell(cells[col], crtWriter::whole_line);
    ++col;
  }
}

void new_screen() {
  crt_log(CRT_LOG_CALLS, "new_screen\n");
  erase_cap(clear_screen, crt.rows);
  scr_flush();
  crt.cur_row = crt.cur_col = 0;
  const crtBufferSet &now = crt_new();
  for (int row = 0; row < crt.rows; ++row) {
    if (now.len[row] == 0) continue;
    move_optim(row, 0, "new_screen");
    write_new_line(row, row, now.len[row]);
  }
  scr_flush();
}

void scroll_up(int top, int bottom, int n) {
  if (!scroll_args("scroll_up", &top, &bottom, &n)) return;
  for (int i = 0; i < n; ++i) {
    int line = bottom - n + 1 + i;
    if (crt.scroll_region) {
      set_region(top, bottom);
      move_optim(bottom, 0, "scroll_up#1");
      erase_cap(scroll_forward);
    } else {
      // Without a region, the insert at the bottom puts the rows below it back where the delete
      // took them from. Inserting first would push the last row off the screen.
      move_optim(top, 0, "scroll_up#2");
      erase_cap(delete_line);
      move_optim(bottom, 0, "scroll_up#3");
      erase_cap(insert_line);
    }
    write_if_not_empty(line, bottom);
  }
}

void scroll_down(int top, int bottom, int n) {
  if (!scroll_args("scrolldown", &top, &bottom, &n)) return;
  for (int i = 0; i < n; ++i) {
    int line = top + n - 1 - i;
    if (crt.scroll_region) {
      set_region(top, bottom);
      move_optim(top, 0, "scroll_down#1");
      erase_cap(scroll_reverse);
    } else {
      move_optim(bottom, 0, "scroll_down#2");
      erase_cap(delete_line);
      move_optim(top, 0, "scroll_down#3");
      erase_cap(insert_line);
    }
    write_if_not_empty(line, top);
  }
}
