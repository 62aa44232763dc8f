#include "refresh.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "codepage.h"
#include "crt_state.h"
#include "cursor.h"
#include "output.h"
#include "screen_update.h"
#include "signals.h"
#include "snapshot.h"
#include "vxllog.h"

namespace {

// Turns in a row that the node answered with nothing to do, or failed, before
// crt takes the session for gone.
constexpr int kEmptyWakesMax = 16;
constexpr int kFailuresMax = 16;

int node_failures = 0;
int empty_wakes = 0;

[[noreturn]] void end_crt(int status, const char *why, int err) {
  crt_log(CRT_LOG_GENERAL, "crt ends (%d): %s, errno %d\n", status, why, err);
  log_flush();
  exit(status);
}

// A failure of the display node: the session has gone (the node no longer
// has it), or one failure more in a row.
void node_failed(const char *what, int err) {
  if (err == ENXIO || err == EBADF) end_crt(CRT_EXIT_SESSION_GONE, what, err);
  if (++node_failures >= kFailuresMax) end_crt(CRT_EXIT_NODE_FAILED, what, err);
}

// The record, or flags of nothing when it did not come whole.
uint32_t read_record() {
  vmonoRecord record;
  ssize_t n = read(crt.screen_fd, &record, sizeof record);
  if (n == ssize_t(sizeof record)) {
    crt.record = record;
    node_failures = 0;
    return record.vmono_flags;
  }
  int err = n < 0 ? errno : 0;
  crt_log(~0u, "n_read is %d, should be %d\n", int(n), int(sizeof record));
  crt_log(~0u, "\nvmono read fail. errno:%d", err);
  if (err != EINTR) node_failed("read", err);
  return 0;
}

void log_flags(uint32_t flags) {
  crt_log(CRT_LOG_SCREEN, "vmono_flags=%x ", flags);
  if (flags & VMONO_SCREEN_DIRTY) crt_log(CRT_LOG_SCREEN, "Screen ");
  if (flags & VMONO_CURSOR_DIRTY) crt_log(CRT_LOG_SCREEN, "Cursor ");
  if (flags & (VMONO_SCREEN_DIRTY | VMONO_CURSOR_DIRTY)) crt_log(CRT_LOG_SCREEN, "dirty ");
  if (flags & VM86WAIT) crt_log(CRT_LOG_SCREEN, "VM86WAIT ");
  crt_log(CRT_LOG_SCREEN, "\n");
}

uint32_t reg_pair(int high) { return uint32_t(crt.record.crtc[high]) << 8 | crt.record.crtc[high + 1]; }

// Waits until the node reports a change, a signal asks for work, or the node
// fails.
void wait_dirty() {
  for (;;) {
    if (crt_wake) break;
    if (ioctl(crt.screen_fd, VIOC_WAIT_DIRTY, 0) >= 0) {
      node_failures = 0;
      return;
    }
    if (errno == EINTR) continue;
    node_failed("VIOC_WAIT_DIRTY", errno);
    break;
  }
}

}  // namespace

bool crt_refresh() {
  uint32_t flags = read_record();
  bool dirty = flags & VMONO_SCREEN_DIRTY;
  if (!dirty && !(flags & VMONO_CURSOR_DIRTY) && !crt_redraw) return false;
  log_flags(flags);
  if (flags) check_codepage(crt.record.codepage);
  bool cursor_off = crt.record.crtc[CRTC_CURSOR_START] & CRTC_CURSOR_OFF;
  uint32_t start = reg_pair(CRTC_START_HIGH) & (CRT_ADAPTER_CELLS - 1);
  uint32_t cursor = reg_pair(CRTC_CURSOR_HIGH) & (CRT_ADAPTER_CELLS - 1);
  uint32_t offset = (cursor - start) & (CRT_ADAPTER_CELLS - 1);
  int row = offset / CRT_COLS > uint32_t(CRT_GUEST_ROWS - 1) ? CRT_GUEST_ROWS - 1 : int(offset / CRT_COLS);
  int col = int(offset % CRT_COLS);
  uint32_t first = start + (crt.bottom_view ? CRT_COLS : 0);
  crt_log(CRT_LOG_SCREEN, "start=%u ts=%u cur=%u CO=%d VR=%d VC=%d\n", start, first, cursor, int(cursor_off), row, col);
  bool redraw = crt_take(&crt_redraw);
  // A new start address shows other memory: the node reports it as a cursor
  // change only.
  if (dirty || redraw || first != crt.shown_first) {
    makesnap(first);
    crt.shown_first = first;
    // The machine goes on only once its screen has been copied.
    if ((flags & VM86WAIT) && ioctl(crt.screen_fd, VIOC_RELEASE_WAIT, 0) < 0)
      crt_log(CRT_LOG_GENERAL, "VIOC_RELEASE_WAIT failed, errno %d\n", errno);
    if (redraw) new_screen();
    else scr_update();
  }
  adjust_cursor(row, col, cursor_off);
  scr_flush();
  return true;
}

void crt_main_loop() {
  for (;;) {
    crt_log(CRT_LOG_WAIT, "waiting for screen dirty\n");
    log_flush();
    crt_handle_signals();
    bool worked = false;
    while (crt_refresh()) {
      worked = true;
      crt_handle_signals();
    }
    if (!worked && !crt_wake && ++empty_wakes >= kEmptyWakesMax)
      end_crt(CRT_EXIT_SESSION_GONE, "the display node wakes with nothing to show", 0);
    if (worked) empty_wakes = 0;
    wait_dirty();
    crt_take(&crt_wake);
  }
}
