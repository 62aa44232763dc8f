// Record-lock segment: configuration, creation, attachment and removal.
#include <cerrno>
#include <csignal>
#include <ctime>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "legacy_tables.h"
#include "lockset.h"
#include "rlintern.h"

// Keeps this process's settings for the record-lock tables and builds, maps and removes the shared
// segment that holds them. Values stored through rlockSetOption take effect at a later create or
// attach. rlockAttach tries the legacy form first, then an existing lock set, and calls
// rlockCreate when there is no set to open. Both paths hand the mapped segment to getShmInfo,
// which fills _holdmon with the table pointers that the rest of the code uses. The lock set comes
// before the segment, and the whole-table lock is held while a segment is filled or first read.
rlCfgData _rlCfgData = {nullptr, RL_SHM_KEY, RL_LS_KEY, 384, 256, 61, 512, 0, 0, nullptr, 0, 1};
rlHoldmon _holdmon;
int _rlNHashLocks;
int rlockErr;

namespace {

constexpr uint32_t SHM_KEY_HIGH = 0x73720000;
constexpr uint32_t LS_KEY_HIGH = 0x6c730000;

// The terms follow the order in which getShmInfo lays out the tables: header, opens, file headers,
// hash chains, locks. A table added to one must be added to the other.
size_t segmentSize(long o, long f, long h, long l) {
  return sizeof(rlShmHdr) + sizeof(rlOpenFile) * o + sizeof(rlFileHdr) * f +
         sizeof(int16_t) * h + sizeof(rlRecLock) * l;
}

int shmError(int err, bool attaching) {
  switch (err) {
    case EACCES: return RLERR_PERM;
    case ENOMEM: return RLERR_NOSPACE;
    case EEXIST: return RLERR_EXISTS;
    // Only shmat takes an address, so EINVAL is blamed on the address when attaching and counts as
    // a system error from shmget.
    case EINVAL: return attaching ? RLERR_ADDRESS : RLERR_SYSTEM;
    default: return RLERR_SYSTEM;
  }
}

void detach() {
  rlDropHLFTable();
  if (_holdmon.segAddr) shmdt(_holdmon.segAddr);
  // Clearing segAddr matters as much as unmapping: rlockAttach returns at once while it is set.
  _holdmon = rlHoldmon{};
}

// Reads the layout of the attached segment into _holdmon; checks that the header
// describes tables that fit the segment.
int getShmInfo(int semaphores, void *addr, size_t size) {
  // File semaphores are numbered from 3 up, so a set of 5 leaves 3 for files and rlFileSemaphore
  // picks 3, 4 or 5.
  _rlNHashLocks = semaphores - 2;
  // Stored before the checks so that a caller can undo a refused segment with detach().
  _holdmon.segAddr = addr;
  _holdmon.segSize = size;
  if (size < sizeof(rlShmHdr)) return rlFail(RLERR_CORRUPT);
  auto *hdr = static_cast<rlShmHdr *>(addr);
  if (hdr->version != RL_VERSION) return rlFail(RLERR_FORMAT);
  const long o = hdr->nOpen, f = hdr->nFHdr, h = hdr->nHash, l = hdr->nLock;
  // A segment larger than its tables is accepted, since rlockCreate may reuse an existing one. A
  // count of zero or less would break the index checks and the modulo.
  if (o <= 0 || f <= 0 || h <= 0 || l <= 0 || segmentSize(o, f, h, l) > size)
    return rlFail(RLERR_CORRUPT);
  _holdmon.nOpen = hdr->nOpen;
  _holdmon.nFHdr = hdr->nFHdr;
  _holdmon.nHash = hdr->nHash;
  _holdmon.nLock = hdr->nLock;
  // rlockCreate stores this count as a signed 16-bit value; the cast turns a stored -25536 back
  // into 40000.
  _holdmon.reclocks = static_cast<uint16_t>(hdr->reclocks);
  // The free-list heads stay in the segment and are reached by pointer, so that all attached
  // processes pop and push on the same lists.
  _holdmon.freeOpen = &hdr->freeOpen;
  _holdmon.freeFHdr = &hdr->freeFHdr;
  _holdmon.freeLock = &hdr->freeLock;
  auto *base = static_cast<char *>(addr) + sizeof(rlShmHdr);
  _holdmon.openTable = reinterpret_cast<rlOpenFile *>(base);
  base += sizeof(rlOpenFile) * o;
  _holdmon.fhdrTable = reinterpret_cast<rlFileHdr *>(base);
  base += sizeof(rlFileHdr) * f;
  _holdmon.hashTable = reinterpret_cast<int16_t *>(base);
  base += sizeof(int16_t) * h;
  _holdmon.lockTable = reinterpret_cast<rlRecLock *>(base);
  return 0;
}

// Chains each table into a free list in index order: with three opens the links are 1, 2, -1 and
// the head is 0. The other values mark entries as free in the way popFree tests it. Needs _holdmon
// filled by getShmInfo.
void initTables(rlShmHdr *hdr) {
  const rlHoldmon &m = _holdmon;
  for (int i = 0; i < m.nOpen; i++)
    m.openTable[i] = rlOpenFile{static_cast<int16_t>(i + 1 < m.nOpen ? i + 1 : -1), -1, 0, 0, -1,
                                0, 0, {0, 0}};
  for (int i = 0; i < m.nFHdr; i++)
    m.fhdrTable[i] =
        rlFileHdr{-1, -1, static_cast<int16_t>(i + 1 < m.nFHdr ? i + 1 : -1), {0, 0}, 0, 0};
  for (int i = 0; i < m.nHash; i++) m.hashTable[i] = -1;
  for (int i = 0; i < m.nLock; i++)
    m.lockTable[i] = rlRecLock{static_cast<int16_t>(i + 1 < m.nLock ? i + 1 : -1), -1, 0, 0, 0, 0};
  hdr->freeOpen = hdr->freeFHdr = hdr->freeLock = 0;
}

// Sessions whose server process is gone (or whose pid is now this process,
// which has registered nothing yet) leave entries that nobody would remove.
// The whole-table lock is held.
void sweepDeadSessions() {
  const pid_t self = getpid();
  int removed = 0;
  for (int i = 0; i < _holdmon.nOpen; i++) {
    const rlOpenFile &of = _holdmon.openTable[i];
    if (of.ofFHdrIndex == -1) continue;
    const pid_t sess = of.ofSessId;
    // Pids of 0 or below are caught before kill, where they would address process groups. Only
    // ESRCH proves a process gone; EPERM means that it lives under another user.
    if (sess == self || sess <= 0 || (kill(sess, 0) < 0 && errno == ESRCH))
      removed += rlSweepSession(sess);
  }
  if (removed > 0) _rlLog("rlockAttach: removed %d files of ended sessions\n", removed);
}

// Differs from -1 so that rlockAttach can tell a segment not yet created, worth another try, from
// a final failure.
constexpr int SEGMENT_MISSING = -2;

// Attaches the existing segment under the whole-table lock, so that a segment
// that its creator is still filling is never read.
int attachSegment(int semaphores) {
  if (!_rlSetLocks(0, 0)) return -1;
  int rc = 0;
  // Size 0 without IPC_CREAT finds a segment of whatever size and never makes one.
  int id = shmget(static_cast<key_t>(_rlCfgData.shmKey), 0, 0666);
  void *addr = reinterpret_cast<void *>(-1);
  if (id < 0) {
    rc = errno == ENOENT ? SEGMENT_MISSING : -1;
    rlockErr = shmError(errno, false);
  } else if ((addr = shmat(id, _rlCfgData.attachAddr, 0)) == reinterpret_cast<void *>(-1)) {
    rc = rlFail(shmError(errno, true));
  } else {
    struct shmid_ds ds;
    // The size comes from the kernel, so that the counts in the header are measured against the
    // real extent of the mapping.
    if (shmctl(id, IPC_STAT, &ds) < 0) {
      shmdt(addr);
      rc = rlFail(RLERR_SYSTEM);
    } else if (getShmInfo(semaphores, addr, ds.shm_segsz) < 0) {
      rc = -1;
      detach();
    } else {
      sweepDeadSessions();
    }
  }
  // _rlUnlock can run a deferred callback, which may change rlockErr; the result of the attach is
  // put back afterwards.
  int code = rlockErr;
  _rlUnlock();
  rlockErr = code;
  return rc;
}

}  // namespace

// The code is the index into the table. Gaps and codes outside it, such as 7 or 27, are formatted
// into a static buffer that the next unknown code overwrites.
const char *rlockEString(int code) {
  static const char *const texts[] = {
      "not an error", "system error", "parameter error", "unknown memory version",
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      "data is locked", "data is unlocked", "can't lock table", "can't unlock table",
      "can't get IPC identifier", "can't create/access lock set",
      "unknown shared memory format", "no space available", "specified slot is in use",
      "specified slot is unused", "shared memory is corrupted", "invalid attach address",
      "segment already exists", "permission denied",
      "no space available in open file table", "no space available in file hdr table",
      "no space available in record lock table"};
  static char unknown[40];
  if (code >= 0 && code < static_cast<int>(sizeof texts / sizeof texts[0]) && texts[code])
    return texts[code];
  snprintf(unknown, sizeof unknown, "unknown RLERR error (%d)", code);
  return unknown;
}

int rlockSetOption(rlockOption *opt) {
  if (!opt) return rlFail(RLERR_PARAM);
  const uintptr_t v = opt->value;
  const bool is16 = v <= 0xFFFF;
  rlCfgData &c = _rlCfgData;
  switch (opt->id) {
    case RLOPT_CREATE_LOCKDIR: c.createLockDir = static_cast<int>(v); return 0;
    case RLOPT_FLAG2: c.flag2 = static_cast<int>(v); return 0;
    case RLOPT_FLAG3: c.flag3 = static_cast<int>(v); return 0;
    case RLOPT_SHM_KEY:
    case RLOPT_LS_KEY:
    case RLOPT_KEYS:
      if (!is16) return rlFail(RLERR_PARAM);
      // RLOPT_KEYS passes both tests and sets the pair: 0x1234 gives 0x73721234 for the segment
      // and 0x6c731234 for the lock set.
      if (opt->id != RLOPT_LS_KEY) c.shmKey = SHM_KEY_HIGH | static_cast<uint32_t>(v);
      if (opt->id != RLOPT_SHM_KEY) c.lsKey = LS_KEY_HIGH | static_cast<uint32_t>(v);
      return 0;
    // The four counts are narrowed without a check here; 40000 becomes -25536, which rlockCreate
    // refuses.
    case RLOPT_OPEN_ENTRIES: c.nOpen = static_cast<int16_t>(v); return 0;
    case RLOPT_FHDR_ENTRIES: c.nFHdr = static_cast<int16_t>(v); return 0;
    case RLOPT_HASH_CHAINS: c.nHash = static_cast<int16_t>(v); return 0;
    case RLOPT_LOCK_ENTRIES: c.nLock = static_cast<int16_t>(v); return 0;
    case RLOPT_RECLOCKS:
      if (!is16) return rlFail(RLERR_PARAM);
      c.reclocks = static_cast<uint16_t>(v);
      return 0;
    case RLOPT_ATTACH_ADDR: c.attachAddr = reinterpret_cast<void *>(v); return 0;
    case RLOPT_TRACE: c.trace = reinterpret_cast<FILE *>(v); return 0;
    default: return rlFail(RLERR_PARAM);
  }
}

int rlockGetOption(rlockOption *opt) {
  if (!opt) return rlFail(RLERR_PARAM);
  const rlCfgData &c = _rlCfgData;
  // Widens with the sign, so that a count set as -1 is read back as the same all-ones value.
  auto sext = [](int16_t n) { return static_cast<uintptr_t>(static_cast<intptr_t>(n)); };
  switch (opt->id) {
    case RLOPT_CREATE_LOCKDIR: opt->value = static_cast<uintptr_t>(c.createLockDir); return 0;
    case RLOPT_FLAG2: opt->value = static_cast<uintptr_t>(c.flag2); return 0;
    case RLOPT_FLAG3: opt->value = static_cast<uintptr_t>(c.flag3); return 0;
    case RLOPT_SHM_KEY: opt->value = c.shmKey & 0xFFFF; return 0;
    case RLOPT_LS_KEY: opt->value = c.lsKey & 0xFFFF; return 0;
    case RLOPT_OPEN_ENTRIES: opt->value = sext(c.nOpen); return 0;
    case RLOPT_FHDR_ENTRIES: opt->value = sext(c.nFHdr); return 0;
    case RLOPT_HASH_CHAINS: opt->value = sext(c.nHash); return 0;
    case RLOPT_LOCK_ENTRIES: opt->value = sext(c.nLock); return 0;
    case RLOPT_RECLOCKS: opt->value = c.reclocks; return 0;
    case RLOPT_ATTACH_ADDR: opt->value = reinterpret_cast<uintptr_t>(c.attachAddr); return 0;
    case RLOPT_TRACE: opt->value = reinterpret_cast<uintptr_t>(c.trace); return 0;
    default: return rlFail(RLERR_PARAM);
  }
}

int rlockCreate() {
  const rlCfgData &c = _rlCfgData;
  if (c.nOpen <= 0 || c.nFHdr <= 0 || c.nHash <= 0 || c.nLock <= 0) return rlFail(RLERR_PARAM);
  lockSet *made = lsNew(static_cast<int>(c.lsKey), 0x77, 3, 3 + c.reclocks);
  // RLERR_EXISTS tells rlockAttach that another creator won the race for the set.
  if (!made) return rlFail(lsetErr == LSERR_EXISTS ? RLERR_EXISTS : RLERR_LOCKSET);
  lsUnuse(made);
  rlDropLocks();  // a handle of an earlier, removed set

  // Unlocking needs the handle, so it comes before the set is removed and the handle dropped. It
  // does no harm if the lock was never taken, because _rlUnlock tests first.
  auto removeSet = [] {
    _rlUnlock();
    lsRmv(static_cast<int>(_rlCfgData.lsKey));
    rlDropLocks();
  };
  int semaphores = _rlInitLocks(c.lsKey);
  if (semaphores < 0 || !_rlSetLocks(0, 0)) {
    int code = rlockErr;
    removeSet();
    return rlFail(code);
  }

  const size_t size = segmentSize(c.nOpen, c.nFHdr, c.nHash, c.nLock);
  const key_t key = static_cast<key_t>(c.shmKey);
  bool created = true;
  // The exclusive attempt shows whether the segment is new. A leftover one is reused and refilled,
  // but shmget refuses it if it is smaller than size.
  int id = shmget(key, size, IPC_CREAT | IPC_EXCL | 0666);
  if (id < 0 && errno == EEXIST) {
    created = false;
    id = shmget(key, size, 0666);
  }
  if (id < 0) {
    int code = shmError(errno, false);
    removeSet();
    return rlFail(code);
  }
  void *addr = shmat(id, c.attachAddr, 0);
  if (addr == reinterpret_cast<void *>(-1)) {
    int code = shmError(errno, true);
    // Only a segment made by this call is removed.
    if (created) shmctl(id, IPC_RMID, nullptr);
    removeSet();
    return rlFail(code);
  }
  struct shmid_ds ds;
  size_t real = shmctl(id, IPC_STAT, &ds) == 0 ? ds.shm_segsz : size;

  // The header must be written first, because getShmInfo takes the counts from it.
  auto *hdr = static_cast<rlShmHdr *>(addr);
  *hdr = rlShmHdr{RL_VERSION, static_cast<int16_t>(c.reclocks), c.nOpen, c.nFHdr, c.nHash, c.nLock,
                  0, 0, 0};
  if (getShmInfo(semaphores, addr, real) < 0) {
    int code = rlockErr;
    detach();
    removeSet();
    return rlFail(code);
  }
  initTables(hdr);
  // Processes waiting in attachSegment can read the segment from here on.
  _rlUnlock();
  return 0;
}

int rlockAttach() {
  if (_holdmon.segAddr) return 0;
  // Tables of the legacy form, found only at the default attach address and key.
  if (!_rlCfgData.attachAddr && _rlCfgData.lsKey == RL_LS_KEY && _rlMAttach() == 0) return 0;
  // Another process may be creating the tables at this moment: its lock set
  // exists before its segment, and two creators race for the lock set.
  for (int attempt = 0; attempt < 50; attempt++) {
    if (attempt > 0) {
      // Pauses 20 ms before each retry, so 50 attempts wait about one second in total.
      struct timespec pause = {0, 20 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
    int semaphores = _rlInitLocks(_rlCfgData.lsKey);
    if (semaphores < 0) {
      if (rlockCreate() == 0) return 0;
      if (rlockErr == RLERR_EXISTS) continue;
      return -1;
    }
    int rc = attachSegment(semaphores);
    // A creator may have made its lock set but not yet locked it, so an attacher can get the lock
    // and still find no segment.
    if (rc != SEGMENT_MISSING) return rc;
  }
  return -1;
}

int rlockRemove() {
  if (_rlLegacy) return _rlMRemove();
  if (_rlInitLocks(_rlCfgData.lsKey) < 0 || !_rlSetLocks(0, 0)) return rlFail(RLERR_LOCKSET);
  int failure = 0;
  int id = shmget(static_cast<key_t>(_rlCfgData.shmKey), 0, 0600);
  // errno is saved because the cleanup below may change it. Cleanup goes on after a failure, so
  // that the lock set is still removed.
  if (id < 0 || shmctl(id, IPC_RMID, nullptr) < 0) failure = errno;
  // IPC_RMID only marks the segment; its memory lasts until the last process has detached.
  detach();
  _rlUnlock();
  const bool setRemoved = lsRmv(static_cast<int>(_rlCfgData.lsKey)) == 0;
  rlDropLocks();
  if (failure) {
    errno = failure;
    return rlFail(RLERR_SYSTEM);
  }
  return setRemoved ? 0 : rlFail(RLERR_LOCKSET);
}
