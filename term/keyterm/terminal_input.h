// Reading the terminal on descriptor 0, in both modes.
#pragma once

#include <cstdint>

// Up to `size` bytes, waiting (with the signals let in) until there are some;
// at the end of input the queue is written out and keyterm waits for a
// signal before it reads again. The count read, or -1 with errno set on a
// read error.
int kt_read_terminal(uint8_t *buffer, int size);
