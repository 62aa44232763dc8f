// Legacy tables: opens, DOS sharing and the session sweep.
#include "legacy_intern.h"

namespace {

// Row: existing open, column: new open; index ((access - 1) << 2) | deny.
// Nonzero refuses. Indices 3, 7 and 11 are never formed.
const uint8_t legacyShareTable[11][12] = {
    {0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, {1, 1, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1},
    {0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1}, {1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 1, 1},
    {0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
    {0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1}, {1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1},
    {0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},
};

// Full session id of the opens that this process registered, by index: the
// table keeps only 16 bits of it.
int32_t ownSession[RLM_OPENS];

// What shareAllows needs to know about the new open. The entry is filled in but not yet in its
// file's list, and its access may still be reduced.
struct newOpen {
  rlMOpen *entry;
  bool compat;
  bool fcb;
  bool readOnly;
};

bool denyAllowsReadOnly(uint8_t deny) { return deny == RL_DENY_NONE || deny == RL_DENY_WRITE; }

// Needs an access of at least 1. Access 3 with deny 2 gives (2 << 2) | 2 = 10, the last row of the
// table.
int shareIndex(const rlMOpen &o) { return ((o.access - 1) << 2) | o.deny; }

// Compares one existing open with the new one. Pairs with a compatibility open on either side are
// settled first, and only the rest reach the share table.
bool shareAllows(const rlMOpen &old, newOpen &fresh) {
  rlMOpen &n = *fresh.entry;
  const bool oldCompat = old.deny == RL_DENY_COMPAT;
  // A compatibility open and a sharing open go together only on a file without write permission,
  // and only if the sharing side denies nothing or writing.
  if (!fresh.compat && oldCompat) return fresh.readOnly && denyAllowsReadOnly(n.deny);
  if (fresh.compat && !oldCompat) return fresh.readOnly && denyAllowsReadOnly(old.deny);
  if (fresh.compat) {
    if (old.sessId == n.sessId) return true;
    if (fresh.fcb) {
      // An FCB open loses its write access instead of being refused outright. The reduced value
      // stays in the entry, so it also holds for the opens compared after this one.
      n.access &= static_cast<uint8_t>(~RL_ACC_WRITE);
      if (n.access == RL_ACC_NONE) return false;
    }
    return !(old.access & RL_ACC_WRITE) && !(n.access & RL_ACC_WRITE);
  }
  // Must come before the table lookup, which has no row 11. It also precedes the owner test, so
  // even the same process is refused.
  if (old.deny == RL_DENY_BOTH || n.deny == RL_DENY_BOTH) return false;
  if (old.sessId == n.sessId && old.dosPid == n.dosPid) return true;
  return legacyShareTable[shareIndex(old)][shareIndex(n)] == 0;
}

// Another session whose process id agrees with this one in the low 16 bits
// would share its opens and locks: it holds an entry that is not ours.
bool sessionTaken(int32_t session) {
  const rlMOpenSeg &seg = *_rlMTables.openSeg;
  for (int i = 0; i < RLM_OPENS; i++) {
    const rlMOpen &o = seg.open[i];
    // Sessions 5 and 65541 are both stored as 5. For an entry of another process ownSession is
    // normally 0 here, so the full ids differ and the collision is noticed.
    if (o.access != RL_ACC_NONE && o.sessId == static_cast<uint16_t>(session) &&
        ownSession[i] != session) {
      _rlLog("addOpen: session %d collides with the session of open %d\n", session, i);
      return true;
    }
  }
  return false;
}

void pushFree(uint32_t *head, uint32_t *next, const void *entry) {
  *next = *head;
  *head = rlMAddr(entry);
}

// Overwrites the entry's next link, so a linked open has to be taken out of its file's list first.
void freeOpen(rlMOpen *o) {
  ownSession[rlMOpenIndex(o)] = 0;
  *o = rlMOpen{0, 0, 0, 0, {0, 0}, 0, 0};
  pushFree(&_rlMTables.openSeg->freeHead, &o->next, o);
}

// Takes the header out of its chain and frees it, when it has no opens left.
void freeHdrIfUnused(rlMFileHdr *hdr) {
  if (hdr->openList != 0) return;
  // The identity selects the chain, so it is read before the header is cleared.
  uint32_t *link = &_rlMTables.fileSeg->chain[rlMChain(hdr->identity)];
  const uint32_t addr = rlMAddr(hdr);
  for (int steps = 0; *link != 0 && steps <= RLM_HEADERS; steps++) {
    rlMFileHdr *cur = rlMHdrAt(*link);
    if (!cur) break;
    if (*link == addr) {
      *link = hdr->next;
      *hdr = rlMFileHdr{0, 0, 0, 0};
      pushFree(&_rlMTables.fileSeg->freeHead, &hdr->next, hdr);
      return;
    }
    link = &cur->next;
  }
  _rlLog("freeFHdr: Didn't find header %#x in its hash chain\n", addr);
}

// The file's header, made at the end of its chain when missing.
rlMFileHdr *findHeader(uint32_t identity) {
  // The walk ends on the link that holds 0, and a new header is stored right there.
  uint32_t *link = &_rlMTables.fileSeg->chain[rlMChain(identity)];
  for (int steps = 0; *link != 0; steps++) {
    rlMFileHdr *cur = rlMHdrAt(*link);
    if (!cur || steps > RLM_HEADERS) {
      rlockErr = RLERR_CORRUPT;
      return nullptr;
    }
    if (cur->identity == identity) return cur;
    link = &cur->next;
  }
  rlMFileHdr *made = rlMHdrAt(_rlMTables.fileSeg->freeHead);
  if (!made) {
    // A free head of 0 means that all headers are in use; any other value that leads to no entry
    // means a damaged list.
    rlockErr = _rlMTables.fileSeg->freeHead == 0 ? RLERR_FULL_FHDR : RLERR_CORRUPT;
    return nullptr;
  }
  _rlMTables.fileSeg->freeHead = made->next;
  *made = rlMFileHdr{0, 0, identity, 0};
  *link = rlMAddr(made);
  return made;
}

// Unlinks an open from its file's list; false when it is not there.
bool unlinkOpen(rlMFileHdr *hdr, rlMOpen *o) {
  // The link starts at the header's own field, so the first open needs no special case.
  uint32_t *link = &hdr->openList;
  for (int steps = 0; *link != 0 && steps <= RLM_OPENS; steps++) {
    rlMOpen *cur = rlMOpenAt(*link);
    if (!cur) return false;
    if (cur == o) {
      *link = o->next;
      o->next = 0;
      return true;
    }
    link = &cur->next;
  }
  return false;
}

}  // namespace

// Plain pointer subtraction, valid only for a pointer into the open table.
int rlMOpenIndex(const rlMOpen *o) { return static_cast<int>(o - _rlMTables.openSeg->open); }

int rlMChain(uint32_t identity) { return static_cast<int>(identity % RLM_CHAINS); }

// Device 2 with inode 5 gives 0x20005.
uint32_t rlMIdentity(const struct stat *st) {
  return static_cast<uint32_t>(st->st_dev) << 16 | static_cast<uint32_t>(st->st_ino);
}

rlMOpen *rlMFindOpen(int openIndex) {
  if (openIndex < 0 || openIndex >= RLM_OPENS || !_rlMTables.openSeg) {
    rlockErr = RLERR_PARAM;
    return nullptr;
  }
  rlMOpen *o = &_rlMTables.openSeg->open[openIndex];
  // Access 0 is the mark of a free entry, which is why _rlMAddOpen refuses to store it.
  if (o->access == RL_ACC_NONE) {
    rlockErr = RLERR_UNUSED;
    return nullptr;
  }
  return o;
}

rlMFileHdr *rlMOpenHeader(const rlMOpen *o) {
  rlMFileHdr *hdr = rlMHdrAt(o->fileHdr);
  // Identity 0 marks a free header, so an open that refers to one is treated as damage.
  if (!hdr || hdr->identity == 0) rlockErr = RLERR_CORRUPT;
  return hdr && hdr->identity != 0 ? hdr : nullptr;
}

int _rlMAddOpen(const struct stat *st, int32_t session, int32_t dosPid, int *access, int acc,
                int deny, bool fcb) {
  // Access none has no encoding here: an entry of access 0 reads as free.
  const uint32_t identity = rlMIdentity(st);
  if (acc == RL_ACC_NONE || identity == 0) return rlFail(RLERR_PARAM);

  if (!_rlSetLocks(-1, 0)) return -1;
  auto fail = [](int code) {
    _rlUnlock();
    return rlFail(code);
  };
  // Checked under the lock and before an entry is taken, so a collision leaves the tables
  // unchanged.
  if (sessionTaken(session)) return fail(RLERR_INUSE);
  rlMOpenSeg &seg = *_rlMTables.openSeg;
  rlMOpen *o = rlMOpenAt(seg.freeHead);
  if (!o) return fail(seg.freeHead == 0 ? RLERR_FULL_OPEN : RLERR_CORRUPT);
  seg.freeHead = o->next;
  rlMFileHdr *hdr = findHeader(identity);
  if (!hdr) {
    const int code = rlockErr;
    // The entry is already off the free list and has to go back before the failure is reported.
    pushFree(&seg.freeHead, &o->next, o);
    return fail(code);
  }
  *o = rlMOpen{static_cast<uint16_t>(session), static_cast<uint16_t>(dosPid),
               static_cast<uint8_t>(acc), static_cast<uint8_t>(deny), {0, 0}, rlMAddr(hdr), 0};
  // shareAllows reads the new open from its entry, so the entry is filled before the checks. It
  // joins the file's list only after them and is thus never compared with itself.
  newOpen fresh{o, deny == RL_DENY_COMPAT, fcb, (st->st_mode & 0222) == 0};
  bool allowed = true;
  int code = RLERR_INUSE;
  uint32_t cur = hdr->openList;
  for (int steps = 0; allowed && cur != 0; steps++) {
    const rlMOpen *old = rlMOpenAt(cur);
    if (!old || steps > RLM_OPENS) {
      code = RLERR_CORRUPT;
      allowed = false;
      break;
    }
    // The first refusal ends the walk, so the new open has to agree with each open already in the
    // list.
    allowed = shareAllows(*old, fresh);
    cur = old->next;
  }
  const int index = rlMOpenIndex(o);
  if (!allowed) {
    // A header made just for this open has an empty list and is freed again, while one with other
    // opens stays.
    freeHdrIfUnused(hdr);
    freeOpen(o);
    return fail(code);
  }
  o->next = hdr->openList;
  hdr->openList = rlMAddr(o);
  ownSession[index] = session;
  // Read while the lock is held, because the entry may change once it is released.
  const int granted = o->access;
  _rlUnlock();
  // Only FCB opens report back, as their access may have been reduced. The stored value starts at
  // 1 and the reported one at 0, so a stored 1 is returned as 0.
  if (fcb && access) *access = granted - 1;
  rlMarkEphem(index, 1);
  return index;
}

int _rlMRmvOpen(int openIndex) {
  rlMOpen *o = rlMFindOpen(openIndex);
  if (!o) return rlFail(RLERR_PARAM);
  if (!_rlSetLocks(-1, 0)) return -1;
  rlMFileHdr *hdr = rlMOpenHeader(o);
  // If the header cannot be found, the entry is freed all the same.
  if (hdr) {
    if (!unlinkOpen(hdr, o)) _rlLog("fhRmvOpen: Didn't find file %d in its header\n", openIndex);
    freeHdrIfUnused(hdr);
  }
  freeOpen(o);
  _rlUnlock();
  rlMarkEphem(openIndex, 2);
  return 0;
}

// Returns the number of opens removed, and also 0 when the lock could not be had. Only the low 16
// bits of the session are compared, as the table stores no more.
int _rlMCleanupShm(int32_t session) {
  if (!_rlSetLocks(0, 0)) {
    _rlLog("_rlCleanupShm: Couldn't get lock!!!, RLOCK error code %d\n", rlockErr);
    return 0;
  }
  const uint16_t sess = static_cast<uint16_t>(session);
  int removed = 0;
  for (int i = 0; i < RLM_OPENS; i++) {
    rlMOpen *o = &_rlMTables.openSeg->open[i];
    if (o->access == RL_ACC_NONE || o->sessId != sess) continue;
    if (rlMFileHdr *hdr = rlMOpenHeader(o)) {
      // Locks go first, because freeing the header discards its lock list. The open must then be
      // unlinked before the header can count as unused.
      rlMRemoveLocks(hdr, sess, RLM_ANY_PID);
      unlinkOpen(hdr, o);
      freeHdrIfUnused(hdr);
    }
    freeOpen(o);
    removed++;
  }
  _rlUnlock();
  return removed;
}

// Returns 1 for open, 0 for not open and -1 on failure. A damaged chain ends the search and counts
// as not open.
int _rlMIsOpen(uint32_t identity) {
  if (!_rlMTables.fileSeg) return rlFail(RLERR_PARAM);
  if (!_rlSetLocks(1, 0)) return -1;
  uint32_t cur = _rlMTables.fileSeg->chain[rlMChain(identity)];
  int found = 0;
  for (int steps = 0; cur != 0 && steps <= RLM_HEADERS; steps++) {
    const rlMFileHdr *hdr = rlMHdrAt(cur);
    if (!hdr) break;
    if (hdr->identity == identity) {
      // Finding the header is not enough; it must also have an open in its list.
      found = hdr->openList != 0;
      break;
    }
    cur = hdr->next;
  }
  _rlUnlock();
  return found;
}
