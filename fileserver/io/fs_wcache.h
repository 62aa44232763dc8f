// Write cache of multi-packet writes: collects the data of the middle and
// last packets for one host descriptor at a time (QPX_WRITEBUF_SIZE bytes).
#pragma once

#include <cstdint>

#include "request/qpx_conn.h"
#include "vdesc_table.h"

// Writes count bytes through the cache; count, or -1 (errno set) or the host
// write's result when the data or the data held for another descriptor could
// not be written.
int cacheWrite(qpx_conn *conn, vfEntry *entry, int fd, const void *data, uint32_t count);
// Writes what the cache holds; 1 when it is empty afterwards, else 0 with
// errno set and the unwritten rest kept at the cache's front.
int cacheFlush();
// Empties the cache of fd before it is closed: 1 done; 0 when held bytes could
// not be written (errno set) and were given up: the owner's recorded position
// is moved back to the bytes actually written.
int cacheRelease(int fd);
// Host descriptor the cache holds data for, -1 when none; bytes held.
int cacheOwner();
uint32_t cacheHeld();
// Forgets the cache (its size is read again at the next use).
void cacheReset();
