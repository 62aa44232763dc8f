// Helpers shared by the modules of the record-lock library.
#pragma once

#include "rlock.h"

// The descriptor table's callback is optional at link time.
void mark_ephem(int openIndex, int what) __attribute__((weak));

inline void rlMarkEphem(int openIndex, int what) {
  if (mark_ephem) mark_ephem(openIndex, what);
}

inline int rlFail(int code) {
  rlockErr = code;
  return -1;
}

// Trace line to the configured trace stream, flushed.
void rlTrace(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Entry of a table, or nullptr for an index outside it.
rlOpenFile *rlOFile(int index);
rlFileHdr *rlFHdr(int index);
rlRecLock *rlLock(int index);

// One step of a list walk over a table of n entries: the index must lie in the
// table and the walk must not be longer than the table. Sets error 20 otherwise.
bool rlStep(int index, int n, int *steps);

// Forgets the attached lock set (after it was removed).
void rlDropLocks();
// Closes and forgets this process's high lock files (after a detach).
void rlDropHLFTable();

// Hash chain and per-file semaphore of a file, from the 64-bit sum of device and
// inode (never negative).
int rlHashChain(uint32_t device, uint32_t inode);
int rlFileSemaphore(const rlFileHdr *hdr);

// Header of an open entry (error 2 or 20 when it has none or a bad one).
rlFileHdr *rlOpenHeader(const rlOpenFile *open);

// Free lists: the index taken off the list (-1 with error 24, 25 or 26 when
// it is empty, 20 when it is damaged) and the entry put back at its head.
int rlPopOpen();
int rlPopFHdr();
int rlPopLock();
void rlPushOpen(int index);
void rlPushFHdr(int index);
void rlPushLock(int index);

// Takes a lock out of its file's list; -1 when it is not there.
int rlUnlinkLock(rlFileHdr *hdr, int lockIndex);

// Removes every open entry of a session with its locks; the whole-table lock is
// held by the caller. The number of entries removed.
int rlSweepSession(int32_t session);

// Removes the locks of a file for which match(lock) holds, handing each index to
// release(index) once it is out of the list. The number removed, or -1 (error
// 20) when the list is damaged; the locks before the damage are removed.
template <typename Match, typename Release>
int rlRemoveLocks(rlFileHdr *hdr, Match match, Release release) {
  int steps = 0, prev = -1, removed = 0;
  for (int cur = hdr->fhLockList; cur != -1;) {
    if (!rlStep(cur, _holdmon.nLock, &steps)) return -1;
    rlRecLock &lock = _holdmon.lockTable[cur];
    const int16_t next = lock.rlNext;
    if (match(lock)) {
      if (prev == -1)
        hdr->fhLockList = next;
      else
        _holdmon.lockTable[prev].rlNext = next;
      lock.rlNext = -1;
      release(cur);
      removed++;
    } else {
      prev = cur;
    }
    cur = next;
  }
  return removed;
}
