// Opens and DOS sharing: the open-file and file-header tables.
#include <unistd.h>

#include "legacy_tables.h"
#include "rlintern.h"

// Row: the open already registered; column: the new one. Index (access - 1) +
// 4 * deny mode; 0 allows, 1 refuses, 2 allows within one session when the DOS
// process ids agree in bits 8-15.
const uint8_t denyTable[20][20] = {
    {0, 0, 0, 0,  1, 1, 1, 1,  0, 0, 0, 0,  1, 1, 1, 1,  0, 0, 0, 0},
    {0, 0, 0, 0,  0, 0, 0, 0,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1},
    {0, 0, 0, 0,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1},
    {0, 0, 0, 0,  1, 1, 1, 1,  0, 0, 0, 0,  1, 1, 1, 1,  0, 0, 0, 0},
    {1, 0, 1, 1,  1, 1, 1, 1,  1, 0, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1},
    {1, 0, 1, 1,  1, 0, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1},
    {1, 0, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1},
    {1, 0, 1, 1,  1, 1, 1, 1,  1, 0, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1},
    {0, 1, 1, 0,  1, 1, 1, 1,  0, 1, 1, 1,  1, 1, 1, 0,  0, 1, 1, 0},
    {0, 1, 1, 0,  0, 1, 1, 0,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1},
    {0, 1, 1, 0,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1},
    {0, 1, 1, 0,  1, 1, 1, 1,  0, 1, 1, 0,  1, 1, 1, 1,  0, 1, 1, 0},
    {1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1},
    {1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1},
    {1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1},
    {1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1},
    {0, 1, 1, 0,  1, 1, 1, 1,  0, 1, 1, 0,  1, 1, 1, 1,  0, 2, 2, 0},
    {0, 1, 1, 0,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1,  2, 2, 2, 2},
    {0, 1, 1, 0,  1, 1, 1, 1,  1, 1, 1, 1,  1, 1, 1, 1,  2, 2, 2, 2},
    {0, 1, 1, 0,  1, 1, 1, 1,  0, 1, 1, 0,  1, 1, 1, 1,  0, 2, 2, 0},
};

namespace {

// Values of a denyTable cell as sharingAllows tests them; a cell that is neither lets the open
// pass.
enum : uint8_t { DENY_REFUSE = 1, DENY_SAME_PROCESS = 2 };

// Deny mode of each DOS sharing code; -1 refuses the code.
constexpr int denyOfSharing[8] = {RL_DENY_COMPAT, RL_DENY_BOTH, RL_DENY_WRITE, RL_DENY_READ,
                                  RL_DENY_NONE,   -1,           -1,            RL_DENY_COMPAT};
// Sharing code 7 takes its access mode from the caller's access argument; bits 0-3 of the mode
// byte are then ignored.
constexpr int SHARING_FCB = 7;
constexpr int ACCESS_NONE = 15;

// Selects the opens that get a whole-file host lock. Opens with the other deny modes, none and
// read, get a host lock for each record lock instead (wantsHostLock), so the two tests must stay
// complementary.
bool restrictiveOpen(const rlOpenFile *of) {
  return of->ofDenyMode == RL_DENY_WRITE || of->ofDenyMode == RL_DENY_BOTH ||
         of->ofDenyMode == RL_DENY_COMPAT;
}

// Whole-file host lock of an open that keeps others from writing.
bool openModeHostLock(const rlOpenFile *of, int hostLock, bool release) {
  rlTrace("Checking about open mode host locks...\n");
  if (!hostLock || !restrictiveOpen(of)) return true;
  // The lock type follows the open's own access: with the write bit set it is a write lock,
  // otherwise a read lock. Offset 0 with length 0 stands for the whole file.
  int type = release ? RL_HL_UNLOCK : (of->ofAccMode & RL_ACC_WRITE) ? RL_HL_WRITE : RL_HL_READ;
  return _rlHostLock(of, 0, 0, type) == 1;
}

// Takes an open out of its file's open list: 1 when found, 0 when not there,
// -1 when the list is damaged.
int unlinkOpen(rlFileHdr *hdr, int hdrIndex, int openIndex, const char *who) {
  int steps = 0, prev = -1;
  // The loop's advance uses cur as a subscript too, but only after rlStep has accepted it in the
  // body. A bad index or a cycle therefore ends the walk with -1 and the list unchanged.
  for (int cur = hdr->fhOpenList; cur != -1; prev = cur, cur = _holdmon.openTable[cur].ofNext) {
    if (!rlStep(cur, _holdmon.nOpen, &steps)) return -1;
    rlOpenFile &of = _holdmon.openTable[cur];
    // A wrong header index is only logged; membership is decided by the list, so the entry can
    // still be unlinked.
    if (who && of.ofFHdrIndex != hdrIndex)
      _rlLog("%s: Header %d: Bad OF Header Index %d in file %d\n", who, hdrIndex, of.ofFHdrIndex,
             cur);
    if (cur != openIndex) continue;
    if (prev == -1)
      hdr->fhOpenList = of.ofNext;
    else
      _holdmon.openTable[prev].ofNext = of.ofNext;
    of.ofNext = -1;
    return 1;
  }
  return 0;
}

void freeOFile(int openIndex) {
  // The scan serves only the log and is skipped while no log file is set. It compares list heads
  // alone. The entry must already be out of its open list, because the push reuses ofNext for the
  // free list.
  if (rlLogFile)
    for (int i = 0; i < _holdmon.nFHdr; i++)
      if (_holdmon.fhdrTable[i].fhDevice != 0 && _holdmon.fhdrTable[i].fhOpenList == openIndex)
        _rlLog("freeOFile: Header %d still refs file %d\n", i, openIndex);
  rlPushOpen(openIndex);
}

// Takes an unused header out of its hash chain and frees it.
void freeFHdr(int hdrIndex) {
  rlFileHdr *hdr = rlFHdr(hdrIndex);
  if (rlLogFile)
    for (int i = 0; i < _holdmon.nOpen; i++)
      if (_holdmon.openTable[i].ofFHdrIndex == hdrIndex)
        _rlLog("freeFHdr: OpenFile %d still refs header %d\n", i, hdrIndex);
  // The chain is derived from device and inode, so it has to be computed before rlPushFHdr turns
  // the header into a free one.
  const int chain = rlHashChain(hdr->fhDevice, hdr->fhInode);
  int16_t *head = &_holdmon.hashTable[chain];
  int steps = 0, prev = -1, cur = *head;
  while (cur != -1 && cur != hdrIndex) {
    if (!rlStep(cur, _holdmon.nFHdr, &steps)) break;
    prev = cur;
    cur = _holdmon.fhdrTable[cur].fhHashLink;
  }
  // A header missing from its chain, or hidden behind a damaged link, stays allocated: pushing it
  // could put an entry on the free list that a chain still leads to.
  if (cur != hdrIndex) {
    _rlLog("freeFHdr: Didn't find Header %d in Hash list %d\n", hdrIndex, chain);
    return;
  }
  if (prev == -1)
    *head = hdr->fhHashLink;
  else
    _holdmon.fhdrTable[prev].fhHashLink = hdr->fhHashLink;
  rlPushFHdr(hdrIndex);
  setHLFEntry(hdrIndex, nullptr, 0);
}

int newFHdr(uint32_t device, uint32_t inode, const char *path) {
  const int i = rlPopFHdr();
  if (i < 0) return -1;
  // The high lock entry is set before the header is filled in, so a failure only has to put the
  // index back. The error code is saved across that push.
  if (!setHLFEntry(i, path, inode)) {
    int code = rlockErr;
    rlPushFHdr(i);
    return rlFail(code);
  }
  _holdmon.fhdrTable[i] = rlFileHdr{-1, -1, -1, {0, 0}, device, inode};
  return i;
}

// Header of the file, made when missing.
int getFHdr(const struct stat *st, const char *path) {
  const uint32_t device = static_cast<uint32_t>(st->st_dev);
  const uint32_t inode = static_cast<uint32_t>(st->st_ino);
  // Device 0 marks a free header, so a file whose st_dev has 0 in its low 32 bits cannot be
  // registered.
  if (device == 0) return rlFail(RLERR_PARAM);
  int16_t *head = &_holdmon.hashTable[rlHashChain(device, inode)];
  int steps = 0, last = -1;
  // When nothing matches, last is the tail of the chain, or -1 for an empty chain. The new header
  // is appended there, and the fhHashLink of -1 set by newFHdr ends the chain.
  for (int cur = *head; cur != -1; last = cur, cur = _holdmon.fhdrTable[cur].fhHashLink) {
    if (!rlStep(cur, _holdmon.nFHdr, &steps)) return -1;
    const rlFileHdr &hdr = _holdmon.fhdrTable[cur];
    if (hdr.fhDevice != device || hdr.fhInode != inode) continue;
    // The header may have been made by another process, so this process's own high lock entry is
    // checked and set when it does not fit.
    if (!rlCheckHLFTable(cur, path) && !setHLFEntry(cur, path, inode)) {
      _rlLog("getFHdr: HLF failure\n");
      return -1;
    }
    return cur;
  }
  const int made = newFHdr(device, inode, path);
  if (made < 0) return -1;
  if (last == -1)
    *head = static_cast<int16_t>(made);
  else
    _holdmon.fhdrTable[last].fhHashLink = static_cast<int16_t>(made);
  return made;
}

// Whether the DOS sharing rules let the new open join the file's opens.
bool sharingAllows(const rlFileHdr *hdr, int hdrIndex, const rlOpenFile *fresh, int deleteTrial) {
  // Preset so that a plain refusal below reports 18; rlStep replaces it with 20 for a damaged
  // list. addOpen reads rlockErr right after the call.
  rlockErr = RLERR_INUSE;
  const int col = denyTableIndex(fresh);
  if (col < 0) return false;
  int steps = 0;
  for (int cur = hdr->fhOpenList; cur != -1; cur = _holdmon.openTable[cur].ofNext) {
    if (!rlStep(cur, _holdmon.nOpen, &steps)) return false;
    const rlOpenFile &old = _holdmon.openTable[cur];
    if (old.ofFHdrIndex != hdrIndex)
      _rlLog("addOpen: Header %d: Bad OF Header Index %d in file %d\n", hdrIndex, old.ofFHdrIndex,
             cur);
    const bool sameSession = old.ofSessId == fresh->ofSessId;
    // A delete trial passes over compatibility opens of the same session and the same full process
    // id, so a process is not refused because of its own.
    if (deleteTrial && old.ofDenyMode == RL_DENY_COMPAT && sameSession &&
        old.ofDosPid == fresh->ofDosPid)
      continue;
    const int row = denyTableIndex(&old);
    if (row < 0) return false;
    const uint8_t rule = denyTable[row][col];
    if (rule == DENY_REFUSE) return false;
    // Only bits 8-15 of the process ids count: 0x1234 and 0x12FF agree and pass, 0x1234 and 0x1334
    // differ and are refused.
    if (rule == DENY_SAME_PROCESS &&
        !(sameSession && ((old.ofDosPid ^ fresh->ofDosPid) & 0xFF00) == 0))
      return false;
  }
  return true;
}

}  // namespace

// Row or column of an open in denyTable, or -1 for modes outside it. A write open (2) that denies
// writing (2) gives 1 + 4 * 2 = 9. Access mode 0 must be rejected, because it would yield -1 or
// the last index of the deny mode before it. rlockErr is left to the caller.
int denyTableIndex(const rlOpenFile *of) {
  if (!of) {
    rlTrace("denyTableIndex: openFileP is NULL\n");
    return -1;
  }
  if (of->ofAccMode < RL_ACC_READ || of->ofAccMode > RL_ACC_RDWR) {
    rlTrace("denyTableIndex: illegal value for ofAccMode: %x\n", of->ofAccMode);
    return -1;
  }
  if (of->ofDenyMode > RL_DENY_COMPAT) {
    rlTrace("denyTableIndex: illegal value for ofDenyMode: %x\n", of->ofDenyMode);
    return -1;
  }
  return (of->ofAccMode - 1) + 4 * of->ofDenyMode;
}

// Only the index range is checked: a free entry is returned as well and shows itself by
// ofFHdrIndex -1.
rlOpenFile *_rlGetOFile(int openIndex) {
  rlOpenFile *of = rlOFile(openIndex);
  if (!of) {
    _rlLog("_rlGetOFile: Bogus Param %d\n", openIndex);
    rlockErr = RLERR_PARAM;
  }
  return of;
}

// Registers an open and returns its index, or -1 with rlockErr set. It takes a free entry, finds
// or makes the file's header, tests the sharing rules and then the host lock, and links the entry
// last, so a refused open never appears in the file's list.
int addOpen(int fd, const struct stat *st, int32_t session, int32_t dosPid, int *access,
            int modeByte, int deleteTrial, const char *path, int hostLock) {
  struct stat own;
  if (!path || !_holdmon.segAddr) return rlFail(RLERR_PARAM);
  if (!st) {
    if (fstat(fd, &own) < 0) return rlFail(RLERR_PARAM);
    st = &own;
  }
  // For example, 0x42 splits into sharing code 4 and access code 2, which become RL_DENY_NONE and
  // RL_ACC_RDWR.
  const int sharing = (modeByte >> 4) & 7, accessCode = modeByte & 15;
  const int deny = denyOfSharing[sharing];
  int acc;
  if (sharing == SHARING_FCB)
    acc = !access ? RL_ACC_RDWR : *access == 0 ? RL_ACC_READ : *access == 1 ? RL_ACC_WRITE : RL_ACC_RDWR;
  else if (accessCode <= 2)
    acc = accessCode + 1;
  else if (accessCode == ACCESS_NONE)
    acc = RL_ACC_NONE;
  else
    return rlFail(RLERR_PARAM);
  if (deny < 0) return rlFail(RLERR_PARAM);
  if (_rlLegacy) return _rlMAddOpen(st, session, dosPid, access, acc, deny, sharing == SHARING_FCB);

  if (!_rlSetLocks(-1, 0)) return -1;
  // The code is passed by value: the caller reads rlockErr before the unlock, and rlFail sets it
  // again afterwards.
  auto fail = [](int code) {
    _rlUnlock();
    return rlFail(code);
  };
  const int oi = rlPopOpen();
  if (oi < 0) return fail(rlockErr);
  rlOpenFile *of = &_holdmon.openTable[oi];
  *of = rlOpenFile{-1, -1, session, dosPid, fd, static_cast<uint8_t>(acc),
                   static_cast<uint8_t>(deny), {0, 0}};
  const int hi = getFHdr(st, path);
  if (hi < 0) {
    int code = rlockErr;
    rlPushOpen(oi);
    return fail(code);
  }
  of->ofFHdrIndex = static_cast<int16_t>(hi);
  rlFileHdr *hdr = &_holdmon.fhdrTable[hi];
  // The new entry is not linked yet, so it is not compared with itself; a file without other opens
  // has nothing to conflict with.
  bool allowed = sharingAllows(hdr, hi, of, deleteTrial);
  int code = rlockErr;  // 18, or 20 for a damaged open list
  if (allowed && !openModeHostLock(of, hostLock, false)) {
    allowed = false;
    code = RLERR_INUSE;
  }
  if (!allowed) {
    // An empty list means that no open uses the header, as when getFHdr has just made it for this
    // call.
    if (hdr->fhOpenList == -1) freeFHdr(hi);
    freeOFile(oi);
    return fail(code);
  }
  of->ofNext = hdr->fhOpenList;
  hdr->fhOpenList = static_cast<int16_t>(oi);
  _rlUnlock();
  // Converts back to the host's numbering: a read/write open has acc 3 and returns 2.
  if (sharing == SHARING_FCB && access) *access = acc - 1;
  // The callback runs after the unlock, so it is not called with the tables held.
  rlMarkEphem(oi, 1);
  return oi;
}

int rmvOpen(int openIndex, int hostLock) {
  if (_rlLegacy) return _rlMRmvOpen(openIndex);
  rlOpenFile *of = _rlGetOFile(openIndex);
  if (!of || !_rlSetLocks(-1, 0)) return -1;
  const int hi = of->ofFHdrIndex;
  rlFileHdr *hdr = rlFHdr(hi);
  // The entry is already free. Pushing it again would put it on the free list twice, so this is
  // only logged and the call still succeeds.
  if (hi == -1) {
    _rlLog("rmvOpen: bad ofFHdrIndex of %d, file %d\n", hi, openIndex);
  } else if (!hdr) {
    _rlUnlock();
    return rlFail(RLERR_CORRUPT);
  } else {
    // The host lock is released while the entry still holds its descriptor and modes; a failure
    // here does not stop the removal.
    openModeHostLock(of, hostLock, true);
    const int found = unlinkOpen(hdr, hi, openIndex, "fhRmvOpen");
    if (found < 0) {
      _rlUnlock();
      return rlFail(RLERR_CORRUPT);
    }
    if (!found) _rlLog("fhRmvOpen: Didn't find file %d in Hdr list %d\n", openIndex, hi);
    if (hdr->fhOpenList == -1) freeFHdr(hi);
    freeOFile(openIndex);
  }
  _rlUnlock();
  rlMarkEphem(openIndex, 2);
  return 0;
}

// The entry stays registered and keeps counting in sharing checks; an index outside the table is
// ignored.
void clearOFileDesc(int openIndex) {
  if (rlOpenFile *of = rlOFile(openIndex)) of->ofFileDesc = -1;
}

int rlSweepSession(int32_t session) {
  int removed = 0;
  for (int i = 0; i < _holdmon.nOpen; i++) {
    const rlOpenFile &of = _holdmon.openTable[i];
    const int hi = of.ofFHdrIndex;
    rlFileHdr *hdr = rlFHdr(hi);
    if (hi == -1 || of.ofSessId != session || !hdr) continue;
    // The locks go first, while the header and the open index are still valid. They are pushed
    // straight to the free list, without releasing host locks.
    rlRemoveLocks(
        hdr, [i](const rlRecLock &lock) { return lock.rlOpenIndex == i; }, rlPushLock);
    // An entry that is not in its file's list, or whose list is damaged, is left in place and not
    // counted.
    if (unlinkOpen(hdr, hi, i, nullptr) != 1) continue;
    if (hdr->fhOpenList == -1) freeFHdr(hi);
    freeOFile(i);
    removed++;
  }
  return removed;
}

// Returns the number of opens removed; 0 can also mean that the whole-table lock was not obtained.
int _rlCleanupShm(int32_t session) {
  if (_rlLegacy) return _rlMCleanupShm(session);
  if (!_rlSetLocks(0, 0)) {
    _rlLog("_rlCleanupShm: Couldn't get lock!!!, RLOCK error code %d\n", rlockErr);
    return 0;
  }
  const int removed = rlSweepSession(session);
  _rlUnlock();
  return removed;
}
