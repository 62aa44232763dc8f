// Checked access to the tables of the attached segment and their free lists.
#include "rlintern.h"

// Turns table indices into entries and keeps the free and lock lists that link them. Links are
// indices read from shared memory, so lookups check the range and list walks count their steps
// with rlStep. Pops and pushes work at the head of a free list and rely on the caller to hold the
// lock.
rlOpenFile *rlOFile(int i) {
  return i >= 0 && i < _holdmon.nOpen ? &_holdmon.openTable[i] : nullptr;
}
rlFileHdr *rlFHdr(int i) {
  return i >= 0 && i < _holdmon.nFHdr ? &_holdmon.fhdrTable[i] : nullptr;
}
rlRecLock *rlLock(int i) {
  return i >= 0 && i < _holdmon.nLock ? &_holdmon.lockTable[i] : nullptr;
}

// A list without a loop visits at most n entries, so step n + 1 proves a loop. The caller starts
// steps at 0.
bool rlStep(int index, int n, int *steps) {
  if (index < 0 || index >= n || ++*steps > n) {
    rlockErr = RLERR_CORRUPT;
    return false;
  }
  return true;
}

int rlHashChain(uint32_t device, uint32_t inode) {
  // Added in 64 bits so that the sum cannot wrap. Device 5 and inode 120 with 61 chains give 125 %
  // 61 = 3.
  const uint64_t sum = static_cast<uint64_t>(device) + inode;
  return static_cast<int>(sum % static_cast<uint64_t>(_holdmon.nHash > 0 ? _holdmon.nHash : 1));
}

int rlFileSemaphore(const rlFileHdr *hdr) {
  const uint64_t sum = static_cast<uint64_t>(hdr->fhDevice) + hdr->fhInode;
  // The same sum of 125 with 3 file semaphores gives 3 + 2 = 5. Files may share a semaphore.
  return 3 + static_cast<int>(sum % static_cast<uint64_t>(_rlNHashLocks > 0 ? _rlNHashLocks : 1));
}

rlFileHdr *rlOpenHeader(const rlOpenFile *open) {
  if (!open || open->ofFHdrIndex == -1) {
    rlockErr = RLERR_PARAM;
    return nullptr;
  }
  rlFileHdr *hdr = rlFHdr(open->ofFHdrIndex);
  if (!hdr || hdr->fhDevice == 0) {
    rlockErr = RLERR_CORRUPT;
    return nullptr;
  }
  return hdr;
}

namespace {

// Takes the head of a free list: -1 with `full` when the list is empty, -1 with
// error 20 when the head or its successor is not a free entry of the table.
template <typename Entry, typename IsFree, typename GetNext, typename SetNext>
int popFree(int16_t *head, Entry *(*at)(int), IsFree isFree, GetNext getNext, SetNext setNext,
            int full) {
  const int i = *head;
  if (i == -1) return rlFail(full);
  Entry *e = at(i);
  if (!e || !isFree(*e)) return rlFail(RLERR_CORRUPT);
  const int n = getNext(*e);
  // The successor is checked before the head moves, so a damaged list is left as it was.
  if (n != -1 && !at(n)) return rlFail(RLERR_CORRUPT);
  *head = static_cast<int16_t>(n);
  setNext(*e, -1);
  return i;
}

}  // namespace

int rlPopOpen() {
  return popFree(
      _holdmon.freeOpen, rlOFile, [](const rlOpenFile &e) { return e.ofFHdrIndex == -1; },
      [](const rlOpenFile &e) { return e.ofNext; }, [](rlOpenFile &e, int16_t n) { e.ofNext = n; },
      RLERR_FULL_OPEN);
}
int rlPopFHdr() {
  return popFree(
      _holdmon.freeFHdr, rlFHdr, [](const rlFileHdr &e) { return e.fhDevice == 0; },
      [](const rlFileHdr &e) { return e.fhHashLink; },
      [](rlFileHdr &e, int16_t n) { e.fhHashLink = n; }, RLERR_FULL_FHDR);
}
int rlPopLock() {
  return popFree(
      _holdmon.freeLock, rlLock, [](const rlRecLock &e) { return e.rlOpenIndex == -1; },
      [](const rlRecLock &e) { return e.rlNext; }, [](rlRecLock &e, int16_t n) { e.rlNext = n; },
      RLERR_FULL_LOCK);
}

// The pushes do not check the index; the caller must pass one within the table that is no longer
// linked elsewhere.
void rlPushOpen(int i) {
  rlOpenFile *e = rlOFile(i);
  e->ofFHdrIndex = -1;
  e->ofNext = *_holdmon.freeOpen;
  *_holdmon.freeOpen = static_cast<int16_t>(i);
}
void rlPushFHdr(int i) {
  rlFileHdr *e = rlFHdr(i);
  // Device 0 is the free mark that rlPopFHdr and rlOpenHeader test.
  e->fhDevice = 0;
  e->fhOpenList = e->fhLockList = -1;
  e->fhHashLink = *_holdmon.freeFHdr;
  *_holdmon.freeFHdr = static_cast<int16_t>(i);
}
void rlPushLock(int i) {
  rlRecLock *e = rlLock(i);
  e->rlOpenIndex = -1;
  e->rlLast = 0;
  e->rlNext = *_holdmon.freeLock;
  *_holdmon.freeLock = static_cast<int16_t>(i);
}

// Takes the lock off the file's list but does not free it; that is left to rlPushLock. A lock not
// on the list gives RLERR_UNUSED.
int rlUnlinkLock(rlFileHdr *hdr, int lockIndex) {
  int steps = 0, prev = -1;
  for (int cur = hdr->fhLockList; cur != -1; prev = cur, cur = _holdmon.lockTable[cur].rlNext) {
    if (!rlStep(cur, _holdmon.nLock, &steps)) return -1;
    if (cur != lockIndex) continue;
    const int16_t next = _holdmon.lockTable[cur].rlNext;
    if (prev == -1)
      hdr->fhLockList = next;
    else
      _holdmon.lockTable[prev].rlNext = next;
    _holdmon.lockTable[cur].rlNext = -1;
    return 0;
  }
  return rlFail(RLERR_UNUSED);
}
