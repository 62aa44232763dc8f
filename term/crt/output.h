// Terminal output: every byte goes through one 4096-byte buffer, written to
// the terminal when it is full and at each flush.
#pragma once

#include <cstddef>

constexpr size_t CRT_OUTBUF_SIZE = 4096;

// One byte into the buffer (the terminal library's output function).
int scr_putc(int c);
void scr_write(const char *bytes, size_t n);
// A capability string through the terminal library (padding, affected lines).
void scr_cap(const char *cap, int affected = 1);
// Writes the buffer to the terminal.
void scr_flush();
// Bytes written to the terminal since start (the benchmark's figure).
size_t scr_bytes_written();
// Drops whatever is buffered (a fresh start in tests).
void scr_reset();
