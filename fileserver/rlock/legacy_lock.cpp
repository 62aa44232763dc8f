// Legacy tables: record locks and the checks that bracket reads and writes.
#include <climits>

#include "legacy_intern.h"

namespace {

// The result of findTarget. Both pointers lead into the shared tables, so nothing here is owned or
// freed.
struct lockTarget {
  rlMOpen *open;
  rlMFileHdr *hdr;
  int sem;
};

// The identity is taken as signed, so the remainder can be negative and is shifted into 0 to n -
// 1. With n = 10, identity 0xFFFFFFFF is -1, which becomes 9 and gives semaphore 12. Results run
// from 3 to n + 2.
int fileSemaphore(uint32_t identity) {
  const int n = _rlNHashLocks > 0 ? _rlNHashLocks : 1;
  int rest = static_cast<int32_t>(identity) % n;
  if (rest < 0) rest += n;
  return 3 + rest;
}

// Runs before any lock is taken, since the semaphore number is derived from the header's identity.
// Failures set rlockErr, and callers return -1 without unlocking.
bool findTarget(int openIndex, lockTarget *t) {
  t->open = rlMFindOpen(openIndex);
  if (!t->open) {
    rlockErr = RLERR_PARAM;
    return false;
  }
  t->hdr = rlMOpenHeader(t->open);
  if (!t->hdr) return false;
  t->sem = fileSemaphore(t->hdr->identity);
  return true;
}

// The range as signed first and last byte; false when it is empty or passes
// the largest signed offset, which this form cannot compare.
bool signedRange(uint32_t offset, uint32_t length, int32_t *first, int32_t *last) {
  if (length == 0) return false;
  *first = static_cast<int32_t>(offset);
  // Computed in 64 bits so that the end cannot wrap: offset 0x7FFFFFFF with length 2 ends at
  // 0x80000000 and is refused. Offsets from 0x80000000 up become negative, so 0xFFFFFFFF with
  // length 1 is the range -1 to -1.
  const int64_t end = static_cast<int64_t>(*first) + length - 1;
  if (end > INT32_MAX) return false;
  *last = static_cast<int32_t>(end);
  return true;
}

// Both ends are inclusive: 0 to 9 and 10 to 19 do not overlap.
bool overlaps(const rlMLock &l, int32_t first, int32_t last) {
  return l.first <= last && l.last >= first;
}

int releaseFail(int code) {
  _rlUnlock();
  return rlFail(code);
}

// The entry's next link is overwritten, so the caller must already have taken the entry out of its
// file's list.
void freeLock(rlMLock *l) {
  *l = rlMLock{0, 0, 0, 0, _rlMTables.lockSeg->freeHead};
  _rlMTables.lockSeg->freeHead = rlMAddr(l);
}

bool holdsLocks(const rlMFileHdr *hdr, uint16_t session, uint16_t dosPid) {
  uint32_t cur = hdr->lockList;
  for (int steps = 0; cur != 0 && steps <= RLM_LOCKS; steps++) {
    const rlMLock *l = rlMLockAt(cur);
    // An unreadable list counts as still holding locks, so _rlMRmvLock then does not mark the open
    // as free of them.
    if (!l) return true;
    if (l->sessId == session && l->dosPid == dosPid) return true;
    cur = l->next;
  }
  return false;
}

}  // namespace

// Takes no lock itself; the caller must hold one. The link variable points at the field that
// refers to the current entry, so the head and later entries are removed alike. After a removal it
// already holds the next entry and must not advance.
int rlMRemoveLocks(rlMFileHdr *hdr, uint16_t session, int32_t dosPid) {
  int removed = 0;
  uint32_t *link = &hdr->lockList;
  for (int steps = 0; *link != 0 && steps <= RLM_LOCKS; steps++) {
    rlMLock *l = rlMLockAt(*link);
    if (!l) break;
    if (l->sessId == session && (dosPid == RLM_ANY_PID || l->dosPid == static_cast<uint16_t>(dosPid))) {
      *link = l->next;
      freeLock(l);
      removed++;
    } else {
      link = &l->next;
    }
  }
  return removed;
}

int _rlMAddLock(int openIndex, int32_t dosPid, uint32_t offset, uint32_t length) {
  int32_t first, last;
  if (!signedRange(offset, length, &first, &last)) return rlFail(RLERR_PARAM);
  lockTarget t;
  if (!findTarget(openIndex, &t) || !_rlSetLocks(-2, -t.sem)) return -1;
  rlMLockSeg &seg = *_rlMTables.lockSeg;
  // The free entry is only looked at here and leaves the free list after the search, so a refusal
  // changes nothing.
  rlMLock *fresh = rlMLockAt(seg.freeHead);
  if (!fresh) return releaseFail(seg.freeHead == 0 ? RLERR_NOLOCK : RLERR_CORRUPT);
  // Conflicts and the place in the list, which ascends by first byte.
  uint32_t *link = &t.hdr->lockList;
  for (int steps = 0; *link != 0; steps++) {
    rlMLock *l = rlMLockAt(*link);
    if (!l || steps > RLM_LOCKS) return releaseFail(RLERR_CORRUPT);
    // The caller's own locks conflict too, which keeps the ranges in one list disjoint.
    if (overlaps(*l, first, last)) return releaseFail(RLERR_INUSE);
    // With locks 0 to 9 and 20 to 29, a new lock 10 to 15 stops at the second one, and the link is
    // then the place between them.
    if (l->first > last) break;
    link = &l->next;
  }
  seg.freeHead = fresh->next;
  *fresh = rlMLock{first, last, t.open->sessId, static_cast<uint16_t>(dosPid), *link};
  *link = rlMAddr(fresh);
  _rlUnlock();
  rlMarkEphem(openIndex, 3);
  return 0;
}

int _rlMRmvLock(int openIndex, int32_t dosPid, uint32_t offset, uint32_t length) {
  int32_t first, last;
  if (!signedRange(offset, length, &first, &last)) return rlFail(RLERR_NOUNLOCK);
  lockTarget t;
  if (!findTarget(openIndex, &t) || !_rlSetLocks(-2, -t.sem)) return -1;
  const uint16_t session = t.open->sessId, pid = static_cast<uint16_t>(dosPid);
  uint32_t *link = &t.hdr->lockList;
  for (int steps = 0; *link != 0 && steps <= RLM_LOCKS; steps++) {
    rlMLock *l = rlMLockAt(*link);
    if (!l) break;
    if (overlaps(*l, first, last)) {
      // Locks in a list never overlap each other, so the first overlap decides: if it is not the
      // exact range and owner, no other entry can be. Unlocking 0 to 4 of a lock on 0 to 9 fails.
      if (l->first != first || l->last != last || l->sessId != session || l->dosPid != pid) break;
      *link = l->next;
      freeLock(l);
      const bool more = holdsLocks(t.hdr, session, pid);
      _rlUnlock();
      if (!more) rlMarkEphem(openIndex, 4);
      return 0;
    }
    link = &l->next;
  }
  return releaseFail(RLERR_NOUNLOCK);
}

int _rlMRmvOpenLocks(int openIndex, int32_t dosPid) {
  lockTarget t;
  if (!findTarget(openIndex, &t) || !_rlSetLocks(-2, -t.sem)) return -1;
  // The cast turns -1 into 65535, so this path cannot be mistaken for RLM_ANY_PID.
  rlMRemoveLocks(t.hdr, t.open->sessId, static_cast<uint16_t>(dosPid));
  _rlUnlock();
  rlMarkEphem(openIndex, 4);
  return 0;
}

// Success after the lock is taken returns without unlocking, so the lock covers the transfer that
// follows; a refusal releases it at once. Compatibility opens return before any lock is taken.
int _rlMIoStart(int openIndex, int32_t dosPid, uint32_t offset, uint32_t length) {
  rlMOpen *open = rlMFindOpen(openIndex);
  if (!open) return rlFail(RLERR_PARAM);
  if (open->deny == RL_DENY_COMPAT) return 0;
  lockTarget t;
  if (!findTarget(openIndex, &t) || !_rlSetLocks(t.sem, 0)) return -1;
  int32_t first, last;
  // A range that cannot be compared passes unchecked, with the lock still held.
  if (!signedRange(offset, length, &first, &last)) return 0;
  const uint16_t pid = static_cast<uint16_t>(dosPid);
  uint32_t cur = t.hdr->lockList;
  for (int steps = 0; cur != 0; steps++) {
    const rlMLock *l = rlMLockAt(cur);
    if (!l || steps > RLM_LOCKS) return releaseFail(RLERR_CORRUPT);
    if (overlaps(*l, first, last) && (l->sessId != open->sessId || l->dosPid != pid))
      return releaseFail(RLERR_INUSE);
    cur = l->next;
  }
  return 0;
}
