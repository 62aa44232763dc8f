// Record-lock library: DOS opens, sharing modes and byte-range locks of every
// session on the host, kept in one System V shared memory segment guarded by a
// lock set (lockset.h).
//
// Segment layout (little-endian, no gaps): rlShmHdr, then O open-file entries,
// F file headers, H hash chains (i16) and L record locks. The entries of the
// tables are packed: they start at any even offset. Indices count entries
// from 0; -1 means none. Every index read from the segment is checked before use:
// the segment is writable by every local process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <sys/stat.h>

struct rlShmHdr {
  int16_t version;   // RL_VERSION
  int16_t reclocks;  // extra per-file semaphores the lock set was made for
  int16_t nOpen;
  int16_t nFHdr;
  int16_t nHash;
  int16_t nLock;
  int16_t freeOpen;  // first free entry of each table
  int16_t freeFHdr;
  int16_t freeLock;
};
static_assert(sizeof(rlShmHdr) == 18);

// Access modes of an open.
enum : uint8_t { RL_ACC_NONE = 0, RL_ACC_READ = 1, RL_ACC_WRITE = 2, RL_ACC_RDWR = 3 };
// Deny modes of an open.
enum : uint8_t {
  RL_DENY_NONE = 0,
  RL_DENY_READ = 1,
  RL_DENY_WRITE = 2,
  RL_DENY_BOTH = 3,
  RL_DENY_COMPAT = 4,
};

struct __attribute__((packed)) rlOpenFile {
  int16_t ofNext;       // next open of the file, or next free entry
  int16_t ofFHdrIndex;  // file header; -1 marks a free entry
  int32_t ofSessId;
  int32_t ofDosPid;
  int32_t ofFileDesc;   // host descriptor, -1 once closed
  uint8_t ofAccMode;
  uint8_t ofDenyMode;
  uint8_t ofUnused[2];
};
static_assert(sizeof(rlOpenFile) == 20);

struct __attribute__((packed)) rlFileHdr {
  int16_t fhOpenList;  // most recent open first
  int16_t fhLockList;  // ascending first byte
  int16_t fhHashLink;  // next header of the chain, or next free header
  uint8_t fhUnused[2];
  uint32_t fhDevice;   // low 32 bits of st_dev; 0 marks a free header
  uint32_t fhInode;
};
static_assert(sizeof(rlFileHdr) == 16);

// A free lock has no owner (rlOpenIndex -1) and, for older readers, last byte 0.
struct __attribute__((packed)) rlRecLock {
  int16_t rlNext;
  int16_t rlOpenIndex;
  uint32_t rlFirst;
  uint32_t rlLast;  // inclusive
  int32_t rlSessId;
  int32_t rlDosPid;
};
static_assert(sizeof(rlRecLock) == 20);

constexpr int16_t RL_VERSION = 1;

// Configuration used when the tables are created or attached.
struct rlCfgData {
  void *attachAddr;  // nullptr: the system chooses
  uint32_t shmKey;
  uint32_t lsKey;
  int16_t nOpen;
  int16_t nFHdr;
  int16_t nHash;
  int16_t nLock;
  uint16_t reclocks;
  int createLockDir;  // flag 1: create a missing high-lock directory
  FILE *trace;        // verbose trace lines, nullptr for none
  int flag2;
  int flag3;
};
extern rlCfgData _rlCfgData;

constexpr uint32_t RL_SHM_KEY = 0x73727372;
constexpr uint32_t RL_LS_KEY = 0x6c737372;

// Option ids of rlockSetOption and rlockGetOption.
enum : int {
  RLOPT_CREATE_LOCKDIR = 1,
  RLOPT_FLAG2 = 2,
  RLOPT_FLAG3 = 3,
  RLOPT_SHM_KEY = 100,
  RLOPT_LS_KEY = 101,
  RLOPT_KEYS = 102,
  RLOPT_OPEN_ENTRIES = 103,
  RLOPT_FHDR_ENTRIES = 104,
  RLOPT_HASH_CHAINS = 105,
  RLOPT_LOCK_ENTRIES = 106,
  RLOPT_RECLOCKS = 107,
  RLOPT_ATTACH_ADDR = 200,
  RLOPT_TRACE = 201,
};

struct rlockOption {
  int id;
  uintptr_t value;  // number, address or stream
};

// Process-local description of the attached tables.
struct rlHoldmon {
  rlOpenFile *openTable;
  rlFileHdr *fhdrTable;
  int16_t *hashTable;
  rlRecLock *lockTable;
  int16_t *freeOpen;
  int16_t *freeFHdr;
  int16_t *freeLock;
  void *segAddr;  // nullptr while nothing is attached
  size_t segSize;
  int16_t nOpen;
  int16_t nFHdr;
  int16_t nHash;
  int16_t nLock;
  uint16_t reclocks;
};
extern rlHoldmon _holdmon;

// Per-file semaphores of the attached lock set (its count minus 2).
extern int _rlNHashLocks;

// Error codes in rlockErr.
enum : int {
  RLERR_NONE = 0,
  RLERR_SYSTEM = 1,
  RLERR_PARAM = 2,
  RLERR_VERSION = 3,
  RLERR_LOCKED = 10,
  RLERR_UNLOCKED = 11,
  RLERR_NOLOCK = 12,
  RLERR_NOUNLOCK = 13,
  RLERR_IPCID = 14,
  RLERR_LOCKSET = 15,
  RLERR_FORMAT = 16,
  RLERR_NOSPACE = 17,
  RLERR_INUSE = 18,
  RLERR_UNUSED = 19,
  RLERR_CORRUPT = 20,
  RLERR_ADDRESS = 21,
  RLERR_EXISTS = 22,
  RLERR_PERM = 23,
  RLERR_FULL_OPEN = 24,
  RLERR_FULL_FHDR = 25,
  RLERR_FULL_LOCK = 26,
};
extern int rlockErr;
const char *rlockEString(int code);

int rlockSetOption(rlockOption *option);
int rlockGetOption(rlockOption *option);
int rlockCreate();
int rlockAttach();
int rlockRemove();

// Lock set of the tables. Semaphore 1 guards the open-file and file-header
// tables, 2 the record-lock table, 3.. the files; (0, 0) is the whole-table lock.
int _rlInitLocks(uint32_t key);
int _rlSetLocks(int a, int b);  // 1 taken, 0 failed
int _rlTestLocks();
void _rlUnlock();
void _rlSetCallBack(void (*function)(int), int argument);

// Opens and DOS sharing. modeByte: bits 4-6 DOS sharing code, 0-3 access code.
// access: host open mode (0 read, 1 write, 2 read/write); an FCB open gets back
// the mode it was registered with.
int addOpen(int fd, const struct stat *st, int32_t session, int32_t dosPid, int *access,
            int modeByte, int deleteTrial, const char *path, int hostLock);
int rmvOpen(int openIndex, int hostLock);
void clearOFileDesc(int openIndex);
int _rlCleanupShm(int32_t session);
rlOpenFile *_rlGetOFile(int openIndex);
extern const uint8_t denyTable[20][20];
int denyTableIndex(const rlOpenFile *open);

// Record locks.
int addLock(int openIndex, int32_t dosPid, uint32_t offset, uint32_t length, int hostLock);
int rmvLock(int openIndex, int32_t dosPid, uint32_t offset, uint32_t length, int hostLock);
int rmvOpenLocks(int openIndex, int32_t dosPid, int hostLock);
int ioStart(int openIndex, int32_t dosPid, uint32_t offset, uint32_t length);
void ioEnd();

// Host locks; type RL_HL_READ, RL_HL_WRITE or RL_HL_UNLOCK. 1 success, 0 failure.
enum : int { RL_HL_READ = 0, RL_HL_WRITE = 1, RL_HL_UNLOCK = 50 };
int _rlHostLock(const rlOpenFile *open, uint32_t offset, uint32_t length, int type);
int setHLFEntry(int headerIndex, const char *path, uint32_t identity);
int rlCheckHLFTable(int headerIndex, const char *path);

// Record-lock log file; nothing is logged while rlLogFile is nullptr.
extern const char *rlLogFile;
extern long rlMaxLogSize;
void _rlLog(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Called back with (open index, what) after opens and lock changes: 1 open added,
// 2 open removed, 3 the open holds a lock, 4 the open released its last lock.
// Defined by the descriptor table; a program without one links none.
void mark_ephem(int openIndex, int what);
