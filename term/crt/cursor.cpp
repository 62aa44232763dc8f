/*
 * Moves the terminal's cursor, preferring short relative moves to the absolute cursor_address.
 * adjust_cursor turns the guest's position into a shown row, then either resends the cell under
 * the cursor or calls move_optim, which tries move_local first. The relative moves start from
 * crt.cur_row and crt.cur_col, so these must match the terminal on entry.
 */
#include "cursor.h"

#include <curses.h>
#include <term.h>

#include "cell_out.h"
#include "crt_state.h"
#include "output.h"

namespace {

bool has(const char *cap) { return cap && cap != reinterpret_cast<const char *>(-1); }

bool send_if(const char *cap, const char *name) {
  if (!has(cap)) return false;
  crt_log(CRT_LOG_MOTION, " with %s\n", name);
  scr_cap(cap);
  return true;
}

// A cell that goes out as its own byte: shown as a space or plain ASCII.
bool plain_byte(uint16_t cell, char *byte) {
  if (cell_shows_space(cell)) *byte = ' ';
  else if ((cell & 0xff) >= 0x20 && (cell & 0xff) < 0x7f) *byte = char(cell & 0xff);
  else return false;
  return true;
}

}  // namespace

// Sends the move but leaves the remembered position alone; move_optim updates it afterwards.
bool move_local(int row, int col) {
  // Past the last column the terminal's own position is not known for sure.
  if (crt.cur_col >= CRT_COLS) return false;
  // On the region's bottom line a line feed scrolls instead of moving down, so that case is left
  // to cursor_address.
  if (row == crt.cur_row + 1 && crt.cur_row != crt.region_bottom) {
    if (col == crt.cur_col && send_if(cursor_down, "cursor_down")) return true;
    // From [5 ; 30], [6 ; 0] is reached with CR LF, while [6 ; 12] returns false.
    if (col == 0) {
      crt_log(CRT_LOG_MOTION, " with CRLF\n");
      scr_write("\r\n", 2);
      return true;
    }
    return false;
  }
  if (row == crt.cur_row - 1 && crt.cur_row != crt.region_top)
    return col == crt.cur_col && send_if(cursor_up, "cursor_up");
  if (row != crt.cur_row) return false;
  if (col == crt.cur_col + 1) return send_if(cursor_right, "cursor_right");
  if (col == crt.cur_col - 1 && send_if(cursor_left, "cursor_left")) return true;
  if (col == 0) {
    crt_log(CRT_LOG_MOTION, " with CR\n");
    scr_putc('\r');
    return true;
  }
  return false;
}

void move_optim(int row, int col, const char *tag) {
  crt_log(CRT_LOG_MOTION, "%s: move cursor from [%2d ; %2d] to [%2d ; %2d]", tag, crt.cur_row, crt.cur_col, row,
          col);
  if (row < 0 || row >= crt.rows || col < 0 || col >= CRT_COLS) {
    crt_log(CRT_LOG_GENERAL, "ERR:move_optim %s row=%d col=%d\n", tag, row, col);
    // With 24 rows shown, row 24 becomes 23 and column -1 becomes 0.
    row = row < 0 ? 0 : row >= crt.rows ? crt.rows - 1 : row;
    col = col < 0 ? 0 : col >= CRT_COLS ? CRT_COLS - 1 : col;
  }
  if (!move_local(row, col)) {
    crt_log(CRT_LOG_MOTION, " the hard way\n");
    scr_cap(tiparm(cursor_address, row, col));
  }
  crt.cur_row = row;
  crt.cur_col = col;
}

void adjust_cursor(int row, int col, bool off) {
  crt_log(CRT_LOG_CURSOR, "adjust_cursor row=%d col=%d", row, col);
  bool hide = off;
  if (crt.rows < CRT_GUEST_ROWS) {
    if (crt.bottom_view) {
      crt_log(CRT_LOG_CURSOR, " bottom");
      if (row == 0) hide = true;
      else --row;
    } else if (row >= crt.rows) {
      crt_log(CRT_LOG_CURSOR, " top");
      row = crt.rows - 1;
      hide = true;
    }
  }
  crt_log(CRT_LOG_CURSOR, "\n");
  if (row != crt.cur_row || col != crt.cur_col) {
    // Writing the character already there also steps right, for one byte. This holds only if its
    // attribute is the last one sent; otherwise the screen would change.
    bool one_right = row == crt.cur_row && col == crt.cur_col + 1;
    uint16_t under = one_right ? crt_new().snap[row][crt.cur_col] : 0;
    char byte;
    if (one_right && uint8_t(under >> 8) == crt.last_attr && plain_byte(under, &byte)) {
      scr_putc(byte);
      ++crt.cur_col;
    } else {
      move_optim(row, col, one_right ? "adjust_cursor#1" : "adjust_cursor#2");
    }
  }
  if (!crt.can_hide_cursor) return;
  if (hide && !crt.cursor_hidden) {
    crt_log(CRT_LOG_CURSOR, "cursor OFF\n");
    scr_cap(cursor_invisible);
    crt.cursor_hidden = true;
  } else if (!hide && crt.cursor_hidden) {
    crt_log(CRT_LOG_CURSOR, "cursor on\n");
    scr_cap(cursor_normal);
    crt.cursor_hidden = false;
  }
}
