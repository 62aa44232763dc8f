// Record locks: byte ranges of open files, checked against every session's
// locks, and the checks that bracket reads and writes.
#include "legacy_tables.h"
#include "rlintern.h"
#include "vxlenv.h"

namespace {

// Kept in 64 bits so that lastByte can compare before it narrows the sum.
constexpr uint64_t LAST_OFFSET = 0xFFFFFFFFULL;

// The pointers lead into the shared tables, not to copies, so changes made through them are seen
// by every attached process.
struct lockTarget {
  rlOpenFile *open;
  rlFileHdr *hdr;
  int sem;  // the file's semaphore
};

// Takes no lock itself; it has to run first because the number of the file's semaphore comes from
// its header.
bool findTarget(int openIndex, lockTarget *t) {
  t->open = _rlGetOFile(openIndex);
  t->hdr = t->open ? rlOpenHeader(t->open) : nullptr;
  if (!t->hdr) return false;
  t->sem = rlFileSemaphore(t->hdr);
  return true;
}

// Finds the open and takes the record-lock table and the file's semaphore
// exclusively, as every change of a file's locks does.
bool takeForChange(int openIndex, lockTarget *t, const char *failTrace, const char *who) {
  if (!findTarget(openIndex, t)) return false;
  // Negative numbers ask for exclusive use. After success the caller owes an _rlUnlock on each way
  // out, usually through releaseFail.
  if (_rlSetLocks(-2, -t->sem)) return true;
  rlTrace(failTrace, who);
  return false;
}

// Last byte of a range; a range that would pass the last offset ends there.
uint32_t lastByte(uint32_t offset, uint32_t length) {
  // Offset 0xFFFFFFF0 with length 0x20 sums to 0x10000000F and is cut to 0xFFFFFFFF. Length 0 has
  // no last byte, so callers refuse it or skip their list walk.
  const uint64_t last = static_cast<uint64_t>(offset) + length - 1;
  return static_cast<uint32_t>(last > LAST_OFFSET ? LAST_OFFSET : last);
}

// Both ends are inclusive: 0-9 and 10-19 do not overlap, 0-9 and 9-12 do.
bool overlaps(const rlRecLock &lock, uint32_t first, uint32_t last) {
  return lock.rlFirst <= last && lock.rlLast >= first;
}

// The code arrives by value, so passing rlockErr keeps the error from before the unlock.
int releaseFail(int code) {
  _rlUnlock();
  return rlFail(code);
}

// Opens that deny writing already hold a whole-file host lock.
bool wantsHostLock(const rlOpenFile *open, int hostLock) {
  // newLock and freeLock both decide by this test; they must agree, or a host lock would be left
  // behind or released without having been taken.
  return hostLock && (open->ofDenyMode == RL_DENY_NONE || open->ofDenyMode == RL_DENY_READ);
}

// The full range 0 to 0xFFFFFFFF has 2^32 bytes, which narrows to 0, the same length that stands
// for the whole file in an open's host lock.
uint32_t hostLength(uint32_t first, uint32_t last) {
  return static_cast<uint32_t>(static_cast<uint64_t>(last) - first + 1);
}

// Takes the host lock and fills a table entry, but does not link it: rlNext stays -1 until addLock
// places it. Returns the index, or -1 with rlockErr set and no host lock kept.
int newLock(int openIndex, const rlOpenFile *open, uint32_t first, uint32_t last, int32_t dosPid,
            int hostLock) {
  rlTrace("newLock(entry=%d ll=0x%x lh=0x%x sessid=%d pid=%d)\n", openIndex, first, last,
          open->ofSessId, dosPid);
  // Tested before the host lock so that a full table does not cause one to be taken and undone.
  if (*_holdmon.freeLock == -1) return rlFail(RLERR_FULL_LOCK);
  const bool host = wantsHostLock(open, hostLock);
  if (host) {
    const int type = (open->ofAccMode & RL_ACC_WRITE) ? RL_HL_WRITE : RL_HL_READ;
    if (!_rlHostLock(open, first, hostLength(first, last), type)) {
      rlTrace("newLock: _rlHostLock returned failure.\n");
      return -1;
    }
  }
  const int i = rlPopLock();
  // The free list was not empty above, so this is the case of a damaged one; the host lock just
  // taken is given back.
  if (i < 0) {
    const int code = rlockErr;
    if (host) _rlHostLock(open, first, hostLength(first, last), RL_HL_UNLOCK);
    return rlFail(code);
  }
  _holdmon.lockTable[i] =
      rlRecLock{-1, static_cast<int16_t>(openIndex), first, last, open->ofSessId, dosPid};
  return i;
}

// Frees a lock that is no longer in its file's list, with its host lock.
void freeLock(int lockIndex, int hostLock) {
  // This refers to the table entry itself, so owner and range must be used before rlPushLock frees
  // it. Without a valid owner only the entry is freed.
  const rlRecLock &lock = _holdmon.lockTable[lockIndex];
  const rlOpenFile *owner = rlOFile(lock.rlOpenIndex);
  if (owner && wantsHostLock(owner, hostLock))
    _rlHostLock(owner, lock.rlFirst, hostLength(lock.rlFirst, lock.rlLast), RL_HL_UNLOCK);
  rlPushLock(lockIndex);
}

// Whether the open still holds a lock of the DOS process in the file; a damaged
// list counts as holding one.
bool hasLocks(const rlFileHdr *hdr, int openIndex, int32_t session, int32_t dosPid) {
  int steps = 0;
  for (int cur = hdr->fhLockList; cur != -1; cur = _holdmon.lockTable[cur].rlNext) {
    if (!rlStep(cur, _holdmon.nLock, &steps)) return true;
    const rlRecLock &l = _holdmon.lockTable[cur];
    if (l.rlOpenIndex == openIndex && l.rlSessId == session && l.rlDosPid == dosPid) return true;
  }
  return false;
}

}  // namespace

// Adds a lock when no byte of the range is locked in the file. An overlap is refused even when the
// existing lock belongs to the same process.
int addLock(int openIndex, int32_t dosPid, uint32_t offset, uint32_t length, int hostLock) {
  const char *who = "addLock";
  rlTrace("%s(entry=%d pid=%d ll=0x%x lc=0x%x)\n", who, openIndex, dosPid, offset, length);
  if (_rlLegacy) return _rlMAddLock(openIndex, dosPid, offset, length);
  if (length == 0) return rlFail(RLERR_PARAM);
  lockTarget t;
  if (!takeForChange(openIndex, &t, "%s: _rlSetLocks() failed. Returning RL_FAIL\n", who))
    return -1;
  const uint32_t first = offset, last = lastByte(offset, length);
  // The conflict check comes before the host lock: host locks of one process
  // merge, so undoing a refused one would cut into the locks it overlaps.
  int steps = 0, before = -1;
  for (int cur = t.hdr->fhLockList; cur != -1; cur = _holdmon.lockTable[cur].rlNext) {
    if (!rlStep(cur, _holdmon.nLock, &steps)) return releaseFail(RLERR_CORRUPT);
    const rlRecLock &l = _holdmon.lockTable[cur];
    if (overlaps(l, first, last)) {
      rlTrace("%s: lock overlaps with another\n", who);
      rlTrace("\t(ent=%d ll=0x%x lh=0x%x, sid=%d pid=%d)\n", l.rlOpenIndex, l.rlFirst, l.rlLast,
              l.rlSessId, l.rlDosPid);
      return releaseFail(RLERR_INUSE);
    }
    // The list ascends by first byte, so before ends as the last lock that starts below the new
    // one. With locks 0-9 and 20-29, a new 10-14 is linked after 0-9; -1 means it becomes the
    // head.
    if (l.rlFirst < first) before = cur;
  }
  const int i = newLock(openIndex, t.open, first, last, dosPid, hostLock);
  if (i < 0) return releaseFail(rlockErr);
  if (before == -1) {
    _holdmon.lockTable[i].rlNext = t.hdr->fhLockList;
    t.hdr->fhLockList = static_cast<int16_t>(i);
  } else {
    _holdmon.lockTable[i].rlNext = _holdmon.lockTable[before].rlNext;
    _holdmon.lockTable[before].rlNext = static_cast<int16_t>(i);
  }
  _rlUnlock();
  rlMarkEphem(openIndex, 3);
  return 0;
}

int rmvLock(int openIndex, int32_t dosPid, uint32_t offset, uint32_t length, int hostLock) {
  const char *who = "rmvLock";
  rlTrace("%s(entry=%d pid=%d ll=0x%x lc=0x%x)\n", who, openIndex, dosPid, offset, length);
  if (_rlLegacy) return _rlMRmvLock(openIndex, dosPid, offset, length);
  lockTarget t;
  if (!takeForChange(openIndex, &t, "%s: RL_FAIL because _rlSetLocks failed\n", who)) return -1;
  const uint32_t first = offset, last = lastByte(offset, length);
  const int32_t session = t.open->ofSessId;
  int steps = 0, found = -1;
  // Locks of a file do not overlap each other, so the first one touching the range decides. It
  // must match exactly: 0-49 cannot be unlocked out of a lock on 0-99. Length 0 skips the walk and
  // ends in error 13.
  for (int cur = t.hdr->fhLockList; length != 0 && cur != -1;
       cur = _holdmon.lockTable[cur].rlNext) {
    if (!rlStep(cur, _holdmon.nLock, &steps)) return releaseFail(RLERR_CORRUPT);
    const rlRecLock &l = _holdmon.lockTable[cur];
    if (!overlaps(l, first, last)) continue;
    if (l.rlFirst == first && l.rlLast == last && l.rlDosPid == dosPid && l.rlSessId == session)
      found = cur;
    break;
  }
  if (found < 0 || rlUnlinkLock(t.hdr, found) < 0) {
    rlTrace("%s: RLERR_NOUNLOCK returning RL_FAIL\n", who);
    return releaseFail(RLERR_NOUNLOCK);
  }
  freeLock(found, hostLock);
  // Looked up while the semaphores are still held; the callback itself waits until after the
  // unlock.
  const bool more = hasLocks(t.hdr, openIndex, session, dosPid);
  _rlUnlock();
  if (!more) rlMarkEphem(openIndex, 4);
  return 0;
}

int rmvOpenLocks(int openIndex, int32_t dosPid, int hostLock) {
  if (_rlLegacy) return _rlMRmvOpenLocks(openIndex, dosPid);
  lockTarget t;
  if (!findTarget(openIndex, &t)) return -1;
  // A file without locks needs no semaphores, and no callback is made.
  if (t.hdr->fhLockList == -1) return 0;
  if (!_rlSetLocks(-2, -t.sem)) return -1;
  const int32_t session = t.open->ofSessId;
  const int removed = rlRemoveLocks(
      t.hdr,
      [&](const rlRecLock &l) {
        return l.rlOpenIndex == openIndex && l.rlSessId == session && l.rlDosPid == dosPid;
      },
      [hostLock](int lockIndex) { freeLock(lockIndex, hostLock); });
  // Locks removed before the damage stay removed, although the call fails.
  if (removed < 0) return releaseFail(RLERR_CORRUPT);
  _rlUnlock();
  rlMarkEphem(openIndex, 4);
  return 0;
}

// Checks a read or write against the locks of others; the process's own locks do not block it.
// With a foreign lock on 100-199, offset 50 with length 50 passes and length 51 is refused with
// error 18.
int ioStart(int openIndex, int32_t dosPid, uint32_t offset, uint32_t length) {
  if (_rlLegacy) return _rlMIoStart(openIndex, dosPid, offset, length);
  rlOpenFile *open = _rlGetOFile(openIndex);
  if (!open) return -1;
  // Compatibility opens skip the check and return without taking a semaphore.
  if (open->ofDenyMode == RL_DENY_COMPAT) return 0;
  lockTarget t;
  if (!findTarget(openIndex, &t)) return -1;
  rlTrace("ioStart: setting lock #%d.\n", t.sem);
  // The file's semaphore alone is enough for the walk, because each change of the list takes the
  // same one exclusively.
  if (!_rlSetLocks(t.sem, 0)) return -1;
  const uint32_t first = offset, last = lastByte(offset, length);
  int steps = 0;
  for (int cur = t.hdr->fhLockList; length != 0 && cur != -1;
       cur = _holdmon.lockTable[cur].rlNext) {
    if (!rlStep(cur, _holdmon.nLock, &steps)) return releaseFail(RLERR_CORRUPT);
    const rlRecLock &l = _holdmon.lockTable[cur];
    if (overlaps(l, first, last) && (l.rlDosPid != dosPid || l.rlSessId != open->ofSessId))
      return releaseFail(RLERR_INUSE);
  }
  // The environment is read on the first call that gets this far, and the answer then holds for
  // the life of the process.
  static int fullIoLock = -1;
  if (fullIoLock < 0) {
    fullIoLock = getVexalEnv("RLOCK_FULL_IO_LOCK") ? 1 : 0;
    rlTrace(fullIoLock ? "ioStart: FULL LOCK DURING I/O\n" : "ioStart: Tables unlocked during I/O\n");
  }
  // With the full lock the semaphore stays taken until ioEnd, so addLock cannot change the file's
  // locks during the transfer. Otherwise the check covers only the moment of this call.
  if (fullIoLock) {
    rlTrace("ioStart: leave lock during I/O\n");
  } else {
    rlTrace("ioStart: releasing lock before I/O\n");
    _rlUnlock();
  }
  return 0;
}

// Ends what ioStart began; it does not look at fullIoLock and calls _rlUnlock in both modes.
void ioEnd() { _rlUnlock(); }
