// Services of the session monitor that the descriptor table, the open and
// close handlers and the read and write handlers call, beside those of
// monitor_services.h.
#pragma once

#include <cstdint>
#include <sys/types.h>

#include "request/monitor_services.h"

// Guest data regions. vds_read and vds_write move count bytes between the
// host descriptor and the regions the descriptor lists, like read(2) and
// write(2): the bytes moved, or -1 with errno set.
int vds_read(int fd, const edds *regions, uint32_t count);
int vds_write(int fd, const edds *regions, uint32_t count);
// Host text into the regions with DOS line ends, at most max_out bytes; the
// bytes written into the regions, 0 when nothing could be written, -1 on failure.
int vds_sovan_u2d(const edds *regions, uint32_t max_out, const char *host, uint32_t count,
                  uint32_t *state);
// Gathers the regions that *data describes into one new buffer in host form
// and replaces *data and *count by it; the buffer for the caller to free, or
// nullptr when no memory was available.
char *vds_sovan_d2u(const void **data, uint32_t *count, uint32_t *state);

// The server's process id, also the session id of its opens and locks.
pid_t getMyPid();
// Root directory of drive 1-26, nullptr when it has none; the personal
// drive's number (0 when none).
const char *get_drive_root(int drive);
int get_pers_drive();

// Replaces a DOS device name in the host path (flavour "open" before a
// read-only open) in place; nonzero when it replaced one.
int fromfunny(char *path, int flag, const char *flavour);

// Removes the session's generated start-up files.
void vexal_cleanup();
// Tells the user, once per code, that a shared record-lock table is full
// (record-lock error codes 24 to 26).
void noSpaceNotify(int code);
