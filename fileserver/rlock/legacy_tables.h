// Legacy form of the record-lock tables: three System V segments of fixed size
// mapped at fixed addresses and linked by absolute 32-bit addresses (0 none).
// Other programs read this layout; it must not change.
#pragma once

#include <cstdint>
#include <sys/stat.h>

constexpr uint32_t RLM_OPEN_KEY = 0x7372666f;
constexpr uint32_t RLM_FILE_KEY = 0x73726866;
constexpr uint32_t RLM_LOCK_KEY = 0x7372746c;
constexpr uintptr_t RLM_OPEN_ADDR = 0x80400000;

constexpr int RLM_OPENS = 319;
constexpr int RLM_HEADERS = 368;
constexpr int RLM_CHAINS = 61;
constexpr int RLM_LOCKS = 255;
constexpr int RLM_SEMAPHORES = 3;

struct rlMOpen {
  uint16_t sessId;  // low 16 bits of the server's process id
  uint16_t dosPid;
  uint8_t access;   // 1 read, 2 write, 3 read/write; 0 marks a free entry
  uint8_t deny;     // RL_DENY_*
  uint8_t unused[2];
  uint32_t fileHdr;  // address of the file header
  uint32_t next;     // next open of the file, or next free entry
};
static_assert(sizeof(rlMOpen) == 16);

struct rlMFileHdr {
  uint32_t openList;
  uint32_t lockList;  // ascending first byte
  uint32_t identity;  // (st_dev << 16) | st_ino; 0 marks a free header
  uint32_t next;      // next header of the chain, or next free header
};
static_assert(sizeof(rlMFileHdr) == 16);

struct rlMLock {
  int32_t first;
  int32_t last;  // inclusive; 0 marks a free entry
  uint16_t sessId;
  uint16_t dosPid;
  uint32_t next;
};
static_assert(sizeof(rlMLock) == 16);

struct rlMOpenSeg {
  uint32_t freeHead;
  rlMOpen open[RLM_OPENS];
};
struct rlMFileSeg {
  uint32_t freeHead;
  uint32_t chain[RLM_CHAINS];
  rlMFileHdr hdr[RLM_HEADERS];
};
struct rlMLockSeg {
  uint32_t freeHead;
  rlMLock lock[RLM_LOCKS];
};
static_assert(sizeof(rlMOpenSeg) == 5108);
static_assert(sizeof(rlMFileSeg) == 6136);
static_assert(sizeof(rlMLockSeg) == 4084);

// Process-local description of the mapped legacy tables; all null while the
// process uses the single segment.
struct rlMTables {
  rlMOpenSeg *openSeg;
  rlMFileSeg *fileSeg;
  rlMLockSeg *lockSeg;
};
extern rlMTables _rlMTables;
// 1 once this process attached the legacy tables.
extern int _rlLegacy;

// Where each segment is mapped: after the page that holds the previous one's end.
uintptr_t rlMSegmentAddr(int segment);  // 0 open, 1 file, 2 lock

int _rlMCreate();
int _rlMAttach();
int _rlMRemove();
// 1 when the file of that identity has an open, 0 when not, -1 on failure.
int _rlMIsOpen(uint32_t identity);

// The legacy forms of the table operations (same contracts as rlock.h); a
// registration gets the access and deny modes decoded from the DOS mode byte.
int _rlMAddOpen(const struct stat *st, int32_t session, int32_t dosPid, int *access, int acc,
                int deny, bool fcb);
int _rlMRmvOpen(int openIndex);
int _rlMCleanupShm(int32_t session);
int _rlMAddLock(int openIndex, int32_t dosPid, uint32_t offset, uint32_t length);
int _rlMRmvLock(int openIndex, int32_t dosPid, uint32_t offset, uint32_t length);
int _rlMRmvOpenLocks(int openIndex, int32_t dosPid);
int _rlMIoStart(int openIndex, int32_t dosPid, uint32_t offset, uint32_t length);

// Address of an entry, and the entry at an address (nullptr unless the address
// is exactly that of an entry of its table).
uint32_t rlMAddr(const void *entry);
rlMOpen *rlMOpenAt(uint32_t addr);
rlMFileHdr *rlMHdrAt(uint32_t addr);
rlMLock *rlMLockAt(uint32_t addr);
