// Legacy tables: mapping, creation, attachment and removal.
#include <cerrno>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "legacy_tables.h"
#include "lockset.h"
#include "rlintern.h"

// The pointers are null while nothing is attached, and the address lookups below then return
// nullptr.
rlMTables _rlMTables;
int _rlLegacy;

namespace {

struct segmentSpec {
  uint32_t key;
  size_t size;
};
// The order open, file, lock is also the index order of the ids, of the mapped addresses and of
// rlMSegmentAddr.
constexpr segmentSpec SEGMENTS[3] = {{RLM_OPEN_KEY, sizeof(rlMOpenSeg)},
                                     {RLM_FILE_KEY, sizeof(rlMFileSeg)},
                                     {RLM_LOCK_KEY, sizeof(rlMLockSeg)}};

// The result lies strictly above the given end. With 4096-byte pages, 0x1001 gives 0x2000, and so
// does 0x1000, which leaves a whole page free after a segment that ends on a boundary.
uintptr_t pageAfter(uintptr_t end) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  return end / page * page + page;
}

int getError(int err) {
  switch (err) {
    case EACCES: return RLERR_PERM;
    case ENOMEM: return RLERR_NOSPACE;
    case EEXIST: return RLERR_EXISTS;
    default: return RLERR_SYSTEM;
  }
}

// For shmat, EINVAL can mean that the fixed address is not usable, hence the address error.
int attachError(int err) {
  switch (err) {
    case ENOMEM: return RLERR_NOSPACE;
    case EINVAL: return RLERR_ADDRESS;
    default: return RLERR_SYSTEM;
  }
}

// Ids still at -1 were not obtained and are skipped. A segment that is still mapped somewhere is
// destroyed only after its last detach.
void removeSegments(const int ids[3]) {
  for (int i = 0; i < 3; i++)
    if (ids[i] >= 0) shmctl(ids[i], IPC_RMID, nullptr);
}

void detachAll(void *const addrs[3]) {
  for (int i = 0; i < 3; i++)
    if (addrs[i] != nullptr) shmdt(addrs[i]);
}

// Gets and maps the three segments at their fixed addresses.
int doAttach(bool create, int semaphores) {
  int ids[3] = {-1, -1, -1};
  for (int i = 0; i < 3; i++) {
    ids[i] = shmget(static_cast<key_t>(SEGMENTS[i].key), SEGMENTS[i].size,
                    create ? IPC_CREAT | 0666 : 0666);
    if (ids[i] < 0) {
      // The error is saved first, because the cleanup makes system calls that can change errno.
      const int code = getError(errno);
      if (create) removeSegments(ids);
      return rlFail(code);
    }
  }
  void *addrs[3] = {nullptr, nullptr, nullptr};
  for (int i = 0; i < 3; i++) {
    // Table entries refer to each other by absolute address, so each process has to map the
    // segments at the same places.
    void *at = shmat(ids[i], reinterpret_cast<void *>(rlMSegmentAddr(i)), 0);
    if (at == reinterpret_cast<void *>(-1)) {
      const int code = attachError(errno);
      detachAll(addrs);
      if (create) removeSegments(ids);
      return rlFail(code);
    }
    addrs[i] = at;
  }
  // File semaphores are numbered from 3, so two of the set are left out. A set of 12 gives 10 hash
  // locks, numbered 3 to 12.
  _rlNHashLocks = semaphores - 2;
  _rlLegacy = 1;
  _rlMTables = {static_cast<rlMOpenSeg *>(addrs[0]), static_cast<rlMFileSeg *>(addrs[1]),
                static_cast<rlMLockSeg *>(addrs[2])};
  // The single-segment description stays empty but for its address, which
  // marks the tables attached: its checked accessors find no entries.
  _holdmon = rlHoldmon{};
  _holdmon.segAddr = addrs[0];
  _holdmon.segSize = sizeof(rlMOpenSeg);
  return 0;
}

// Chains each table into a free list in index order, with 0 ending it, so entry 0 is handed out
// first. The links are addresses, so the segments must be mapped before this runs.
void initTables() {
  rlMOpenSeg &o = *_rlMTables.openSeg;
  rlMFileSeg &f = *_rlMTables.fileSeg;
  rlMLockSeg &l = *_rlMTables.lockSeg;
  for (int i = 0; i < RLM_OPENS; i++)
    o.open[i] = rlMOpen{0, 0, 0, 0, {0, 0}, 0, i + 1 < RLM_OPENS ? rlMAddr(&o.open[i + 1]) : 0};
  for (int i = 0; i < RLM_CHAINS; i++) f.chain[i] = 0;
  for (int i = 0; i < RLM_HEADERS; i++)
    f.hdr[i] = rlMFileHdr{0, 0, 0, i + 1 < RLM_HEADERS ? rlMAddr(&f.hdr[i + 1]) : 0};
  for (int i = 0; i < RLM_LOCKS; i++)
    l.lock[i] = rlMLock{0, 0, 0, 0, i + 1 < RLM_LOCKS ? rlMAddr(&l.lock[i + 1]) : 0};
  o.freeHead = rlMAddr(&o.open[0]);
  f.freeHead = rlMAddr(&f.hdr[0]);
  l.freeHead = rlMAddr(&l.lock[0]);
}

// Ends only this process's use of the tables. Clearing the pointers makes later lookups return
// nullptr instead of touching unmapped memory.
void forget() {
  void *addrs[3] = {_rlMTables.openSeg, _rlMTables.fileSeg, _rlMTables.lockSeg};
  detachAll(addrs);
  _rlMTables = {};
  _rlLegacy = 0;
  _holdmon = rlHoldmon{};
}

template <typename Entry, size_t N>
Entry *entryAt(uint32_t addr, Entry (&table)[N]) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(&table[0]);
  // Accepts only the exact start of an entry. With 16-byte entries, base + 32 is index 2 while
  // base + 40 is refused. A link of 0 lies below the base and is refused too.
  if (addr < base || addr >= base + sizeof table || (addr - base) % sizeof(Entry) != 0)
    return nullptr;
  return &table[(addr - base) / sizeof(Entry)];
}

}  // namespace

// Each segment starts on a page after the one before it, so changing the size of a table can move
// those behind it.
uintptr_t rlMSegmentAddr(int segment) {
  uintptr_t addr = RLM_OPEN_ADDR;
  for (int i = 0; i < segment; i++) addr = pageAfter(addr + SEGMENTS[i].size);
  return addr;
}

// Keeps the low 32 bits only, so an entry must lie below 4 GiB for the lookups to find it again.
uint32_t rlMAddr(const void *entry) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(entry));
}

rlMOpen *rlMOpenAt(uint32_t addr) {
  return _rlMTables.openSeg ? entryAt(addr, _rlMTables.openSeg->open) : nullptr;
}
rlMFileHdr *rlMHdrAt(uint32_t addr) {
  return _rlMTables.fileSeg ? entryAt(addr, _rlMTables.fileSeg->hdr) : nullptr;
}
rlMLock *rlMLockAt(uint32_t addr) {
  return _rlMTables.lockSeg ? entryAt(addr, _rlMTables.lockSeg->lock) : nullptr;
}

// The semaphore set is made and locked before the segments are touched, so the tables are filled
// under the lock. If locking or mapping fails, the set is removed again.
int _rlMCreate() {
  lockSet *made = lsNew(static_cast<int>(RL_LS_KEY), 0x77, RLM_SEMAPHORES, RLM_SEMAPHORES);
  if (!made) return rlFail(RLERR_LOCKSET);
  lsUnuse(made);
  rlDropLocks();
  const int semaphores = _rlInitLocks(RL_LS_KEY);
  auto removeSet = [] {
    _rlUnlock();
    lsRmv(static_cast<int>(RL_LS_KEY));
    rlDropLocks();
  };
  if (semaphores < 0 || !_rlSetLocks(0, 0)) {
    removeSet();
    return rlFail(RLERR_LOCKSET);
  }
  if (doAttach(true, semaphores) < 0) {
    // Saved because the calls in removeSet may set rlockErr themselves.
    const int code = rlockErr;
    removeSet();
    return rlFail(code);
  }
  // IPC_CREAT also returns segments that already exist, so the contents are written anew rather
  // than taken as zero.
  initTables();
  _rlUnlock();
  return 0;
}

// Leaves the contents of the tables as they are; only _rlMCreate fills them.
int _rlMAttach() {
  const int semaphores = _rlInitLocks(RL_LS_KEY);
  if (semaphores < 0) return rlFail(RLERR_LOCKSET);
  return doAttach(false, semaphores);
}

int _rlMRemove() {
  if (_rlInitLocks(RL_LS_KEY) < 0 || !_rlSetLocks(0, 0)) return rlFail(RLERR_LOCKSET);
  int failure = 0;
  for (const segmentSpec &s : SEGMENTS) {
    const int id = shmget(static_cast<key_t>(s.key), s.size, 0600);
    // A failure does not stop the loop, so the other segments are still removed. The last error is
    // kept and put back into errno after the cleanup.
    if (id < 0 || shmctl(id, IPC_RMID, nullptr) < 0) failure = errno;
  }
  // The mapping goes with the tables: nothing may reach removed segments.
  forget();
  _rlUnlock();
  const bool setRemoved = lsRmv(static_cast<int>(RL_LS_KEY)) == 0;
  rlDropLocks();
  if (failure) {
    errno = failure;
    return rlFail(RLERR_SYSTEM);
  }
  return setRemoved ? 0 : rlFail(RLERR_LOCKSET);
}
