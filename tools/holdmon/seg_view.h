// What the dumps read of the single record-lock segment: its tables as the
// header described them when it was attached, all inside the segment.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rlock/rlock.h"

struct holdmonView {
  const char *addr;  // nullptr: nothing attached
  size_t size;       // the segment's size as the system gives it
  rlShmHdr header;   // copied when attached
  const rlOpenFile *open;
  const rlFileHdr *fhdr;
  const int16_t *hash;
  const rlRecLock *lock;
};

// The bytes of the tables a header describes, its own size included.
size_t view_tables_size(const rlShmHdr &header);
// Attaches the segment of the configured key read-only, without the lock set,
// so that a session holding it does not stop the dumps. 0, or -1 with the
// reason in rlockErr (a header that claims more than the segment holds is
// reported on standard output).
int view_attach(holdmonView *view);
// The segment the library made (rlockCreate), as the dumps read it.
void view_from_library(holdmonView *view);
