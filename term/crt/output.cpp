/*
 * Gathers terminal output in out_buf so that it reaches the terminal in few writes. Text and
 * capabilities both pass through scr_putc, which keeps their order and flushes a full buffer
 * before storing the next byte.
 */
#include "output.h"

#include <curses.h>
#include <term.h>
#include <unistd.h>

#include <cerrno>

#include "crt_state.h"
#include "vxllog.h"

namespace {

char out_buf[CRT_OUTBUF_SIZE];
size_t out_len = 0;
size_t written_total = 0;

void dump_buffer() {
  if (!(dbgEnable & CRT_LOG_FLUSH)) return;
  crt_log(CRT_LOG_FLUSH, "\nscr_flush: ");
  for (size_t i = 0; i < out_len; ++i) {
    if (i && i % 32 == 0) crt_log(CRT_LOG_FLUSH, "\nscr_flush: ");
    unsigned char c = static_cast<unsigned char>(out_buf[i]);
    if (c < '!') crt_log(CRT_LOG_FLUSH, "%02x ", c);
    else crt_log(CRT_LOG_FLUSH, "%c ", c);
  }
}

}  // namespace

int scr_putc(int c) {
  if (out_len == sizeof out_buf) scr_flush();
  out_buf[out_len++] = static_cast<char>(c);
  return c;
}

void scr_write(const char *bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) scr_putc(bytes[i]);
}

void scr_cap(const char *cap, int affected) {
  if (cap && cap != reinterpret_cast<const char *>(-1)) tputs(cap, affected, scr_putc);
}

void scr_flush() {
  if (out_len == 0) return;
  dump_buffer();
  size_t done = 0;
  while (done < out_len) {
    ssize_t n = write(crt.out_fd, out_buf + done, out_len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the terminal has gone: nothing more to show
    // write may take only part of the buffer; the next round goes on from there.
    done += size_t(n);
  }
  written_total += done;
  // Cleared even when writing failed, because scr_putc counts on a flush to make room.
  out_len = 0;
}

// Includes bytes still buffered, so the figure does not depend on when a flush happens.
size_t scr_bytes_written() { return written_total + out_len; }

void scr_reset() {
  out_len = 0;
  written_total = 0;
}
