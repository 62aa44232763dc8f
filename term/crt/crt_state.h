// What the screen drawer keeps: the guest's video window, the two snapshot
// buffer sets, the terminal as crt last left it, and the terminal's options.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "vmono_record.h"

constexpr int CRT_COLS = 80;
constexpr int CRT_GUEST_ROWS = 25;
// The video window: guest physical 0xB0000 to 0xCFFFF of the memory image.
constexpr uint32_t CRT_WINDOW_OFFSET = 0xB0000;
constexpr uint32_t CRT_WINDOW_SIZE = 0x20000;
constexpr uintptr_t CRT_WINDOW_HINT = 0x1D000000;
// The 6845 addresses 14 bits of cells; display memory wraps within them.
constexpr uint32_t CRT_ADAPTER_CELLS = 0x4000;
constexpr uint16_t CRT_BLANK = 0x0720;

// One snapshot of the rows shown, with each line's signature and length.
struct crtBufferSet {
  uint16_t snap[CRT_GUEST_ROWS][CRT_COLS];
  uint32_t sig[CRT_GUEST_ROWS][2];
  int32_t len[CRT_GUEST_ROWS];
};

struct crtState {
  const uint8_t *window;  // the video window, CRT_WINDOW_SIZE bytes
  int screen_fd;          // the display node
  int out_fd;             // the terminal (1)
  pid_t parent;           // dos, which started crt
  int sem_id;             // dos's display semaphore
  vmonoRecord record;     // the last record read whole
  // Screen geometry and view.
  int rows;          // rows shown: the terminal's lines, at most 25
  bool bottom_view;  // fewer than 25 rows: show guest lines 1-24
  bool scroll_region;  // the terminal has a usable scrolling region
  bool can_hide_cursor;
  // Snapshots: sets[current] is the newest.
  crtBufferSet sets[2];
  int current;
  int empty_lines;
  uint32_t shown_first;  // the first cell of the newest snapshot
  // The terminal as last sent.
  int cur_row, cur_col;
  int last_attr;  // -1: not known (normal text is not plain)
  bool cursor_hidden;
  int region_top, region_bottom;
  int codepage;  // the DOS code page of the tables
};
extern crtState crt;

inline crtBufferSet &crt_new() { return crt.sets[crt.current]; }
inline crtBufferSet &crt_old() { return crt.sets[crt.current ^ 1]; }

// How the terminal shows PC characters (its display_pc_char capability).
enum crtPcMode : int { PC_MODE_NONE = 0, PC_MODE_PARAM = 1, PC_MODE_TABLE = 2 };

// The terminal's options (its pc_term_options) and what follows from them.
struct crtOptions {
  bool lrc_ok;          // ":LRC_OK:" the lower-right cell may be written
  bool no_scroll_down;  // ":NO_SCROLL_DOWN:"
  bool iso_term;        // ":ISO_TERM:" or the ISO_TERM setting
  bool sw_able_cs;      // an ISO terminal that switches to a PC set of its own
  int pc_mode;          // crtPcMode
  int pcmode_cp;        // ":PCMODECP=pc<n>", else 437
  uint32_t normal_attrs;  // terminal attributes of normal text
  uint32_t bold_attrs;    // added for bright text
};
extern crtOptions crt_opt;

// The CRT_LOG mask bits.
enum : uint32_t {
  CRT_LOG_WAIT = 0x08,
  CRT_LOG_SCREEN = 0x10,
  CRT_LOG_CURSOR = 0x20,
  CRT_LOG_CODEPAGE = 0x40,
  CRT_LOG_CALLS = 0x80,
  CRT_LOG_MOTION = 0x100,
  CRT_LOG_GENERAL = 0x1000,
  CRT_LOG_FLUSH = 0x1000000,
  CRT_LOG_ATTR = 0x10000000,
  CRT_LOG_CHARS = 0x80000000,
};
// Writes to the log when any bit of mask is on.
void crt_log(uint32_t mask, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Exit statuses of crt where no user can see a message (a fatal message exits
// with 10, SIGTERM with 0).
enum : int {
  CRT_EXIT_SESSION_GONE = 3,  // the display node reports the session gone
  CRT_EXIT_NODE_FAILED = 4,   // the display node keeps failing
  CRT_EXIT_PARENT_GONE = 5,   // dos has gone
};
