// crt's drawer in the test's own process: a video window with a guard page
// behind it, records handed through a pipe, the terminal output replayed by
// the screen oracle, and the guest screen the oracle must then show.
#pragma once

#include <cstdint>
#include <string>

#include "crt/vmono_record.h"
#include "screen_oracle.h"

// How the guest's attributes look with the terminal's options.
enum class attrStyle { standard, dim_bold, normal_bold };

struct drawerFix {
  uint8_t *window = nullptr;  // CRT_WINDOW_SIZE bytes, then a page that faults
  int records[2] = {-1, -1};
  int out_fd = -1;
  long out_read = 0;
  std::string last_output;  // the bytes of the last step
  screenOracle oracle{};
  vmonoRecord record{};
  attrStyle style = attrStyle::standard;
};

// Sets up crt for the test terminal `term` (testkit/terminfo) with a fresh
// state; iso: an ISO terminal, with the code-set tables of the build.
void drawer_open(drawerFix *f, const char *term, bool iso = false);
void drawer_close(drawerFix *f);

// Guest side: the cell at (row, col) of the screen that starts at cell
// `start`, wrapping in the adapter's memory.
uint16_t *guest_cell(drawerFix *f, uint32_t start, int row, int col);
uint32_t guest_start(const drawerFix *f);
void guest_set_start(drawerFix *f, uint32_t start);
void guest_set_cursor(drawerFix *f, int row, int col);
void guest_cursor_off(drawerFix *f, bool off);
void guest_fill(drawerFix *f, uint16_t cell);

// One record (with these flags) read and drawn; the output goes to the
// oracle. Answers crt_refresh's answer.
bool drawer_step(drawerFix *f, uint32_t flags);
// The first difference between the oracle's screen (and cursor) and the
// guest's screen as crt should show it; "" when there is none.
// skip_last_col: column 79 is not compared (a terminal without ":LRC_OK:").
std::string drawer_mismatch(const drawerFix *f, bool skip_last_col = false);
// The expected oracle attributes of a PC attribute byte.
unsigned expected_attrs(attrStyle style, uint8_t attr);
