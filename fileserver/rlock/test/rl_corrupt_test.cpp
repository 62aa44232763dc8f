// Damaged tables: every local process can write the segment, so bad indices and
// looping lists must end in an error, never in a write outside the tables.
#include <functional>
#include <random>

#include "rlfixture.h"

namespace {

// Damages the mapped tables on purpose and checks that calls end with an error and release their
// semaphores. The fixture registers one open with one lock, and header() and lock() follow the
// live indices to them. One test breaks a single field per case, one sweeps looping lists, and one
// fills the tables with random bytes. The helpers must be used before the indices they read are
// damaged.
class Damaged : public RlTables {
 protected:
  int fd = -1;
  int fd2 = -1;
  int first = -1;  // an open of "a" with a lock on bytes 0-9
  void SetUp() override {
    RlTables::SetUp();
    fd = openFile("a");
    fd2 = openFile("b");
    first = reg(fd, "a");
    ASSERT_GE(first, 0);
    ASSERT_EQ(addLock(first, 1, 0, 10, 0), 0);
  }
  void TearDown() override {
    close(fd);
    close(fd2);
    RlTables::TearDown();
  }
  int reg(int f, const char *name) {
    return registerOpen(f, name, getpid(), 1, dosMode(SH_DENY_NONE, AC_RDWR));
  }
  rlFileHdr &header() { return _holdmon.fhdrTable[_holdmon.openTable[first].ofFHdrIndex]; }
  rlRecLock &lock() { return _holdmon.lockTable[header().fhLockList]; }
};

TEST_F(Damaged, BadIndicesAndLoopsGiveErrors) {
  struct {
    const char *what;
    std::function<void()> damage;
    std::function<int()> op;
    int err;
  } cases[] = {
      {"free open head out of range", [] { *_holdmon.freeOpen = 30000; },
       [&] { return reg(fd, "a"); }, RLERR_CORRUPT},
      {"free open head in use", [&] { *_holdmon.freeOpen = static_cast<int16_t>(first); },
       [&] { return reg(fd, "a"); }, RLERR_CORRUPT},
      {"free header head negative", [] { *_holdmon.freeFHdr = -5; },
       [&] { return reg(fd2, "b"); }, RLERR_CORRUPT},
      {"free lock head out of range", [] { *_holdmon.freeLock = 9999; },
       [&] { return addLock(first, 1, 20, 1, 0); }, RLERR_CORRUPT},
      {"free lock head on a lock of byte 0",
       [&] {
         // Pushing a lock to the free list sets rlLast to 0, so this live lock resembles a free
         // one; only rlOpenIndex still shows that it is in use.
         lock().rlLast = 0;
         *_holdmon.freeLock = header().fhLockList;
       },
       [&] { return addLock(first, 1, 20, 1, 0); }, RLERR_CORRUPT},
      {"hash chain out of range",
       [] {
         // Each chain is damaged, since the one that "b" falls into depends on its device and
         // inode.
         for (int i = 0; i < _holdmon.nHash; i++) _holdmon.hashTable[i] = 300;
       },
       [&] { return reg(fd2, "b"); }, RLERR_CORRUPT},
      {"hash chain loops",
       [&] {
         // The header of "a" links to itself and heads each chain, so a search for "b" meets the
         // loop wherever it starts.
         header().fhHashLink = _holdmon.openTable[first].ofFHdrIndex;
         for (int i = 0; i < _holdmon.nHash; i++)
           _holdmon.hashTable[i] = _holdmon.openTable[first].ofFHdrIndex;
       },
       [&] { return reg(fd2, "b"); }, RLERR_CORRUPT},
      {"open list loops", [&] { _holdmon.openTable[first].ofNext = static_cast<int16_t>(first); },
       [&] { return reg(fd, "a"); }, RLERR_CORRUPT},
      {"open list out of range", [&] { header().fhOpenList = 4000; },
       [&] { return rmvOpen(first, 0); }, RLERR_CORRUPT},
      {"header index out of range (lock)", [&] { _holdmon.openTable[first].ofFHdrIndex = 9999; },
       [&] { return addLock(first, 1, 20, 1, 0); }, RLERR_CORRUPT},
      {"header index out of range (close)", [&] { _holdmon.openTable[first].ofFHdrIndex = 9999; },
       [&] { return rmvOpen(first, 0); }, RLERR_CORRUPT},
      {"header index out of range (I/O)", [&] { _holdmon.openTable[first].ofFHdrIndex = 9999; },
       [&] { return ioStart(first, 1, 0, 1); }, RLERR_CORRUPT},
      {"lock list loops (lock)", [&] { lock().rlNext = header().fhLockList; },
       [&] { return addLock(first, 1, 20, 1, 0); }, RLERR_CORRUPT},
      {"lock list loops (unlock)", [&] { lock().rlNext = header().fhLockList; },
       [&] { return rmvLock(first, 1, 20, 1, 0); }, RLERR_CORRUPT},
      {"lock list loops (I/O)", [&] { lock().rlNext = header().fhLockList; },
       [&] { return ioStart(first, 1, 30, 1); }, RLERR_CORRUPT},
      {"lock list loops (close)", [&] { lock().rlNext = header().fhLockList; },
       [&] { return rmvOpenLocks(first, 1, 0); }, RLERR_CORRUPT},
      {"lock list out of range", [&] { lock().rlNext = -7; },
       [&] { return addLock(first, 1, 20, 1, 0); }, RLERR_CORRUPT},
      {"open index out of range", [] {}, [] { return addLock(384, 1, 0, 1, 0); }, RLERR_PARAM},
      {"negative open index", [] {}, [] { return ioStart(-1, 1, 0, 1); }, RLERR_PARAM},
  };
  for (const auto &c : cases) {
    // Each case gets fresh tables. The framework has already run SetUp once, so TearDown comes
    // first, and it will clean up after the last case. The lambdas capture the fixture itself, so
    // they see the new descriptors and the new open.
    TearDown();
    SetUp();
    c.damage();
    // Cleared so that an error left by the case before cannot satisfy the check.
    rlockErr = 0;
    EXPECT_EQ(c.op(), -1) << c.what;
    EXPECT_EQ(rlockErr, c.err) << c.what;
    EXPECT_EQ(_rlTestLocks(), 0) << c.what;  // nothing left held
  }
}

TEST_F(Damaged, SweepOfDamagedTablesEnds) {
  lock().rlNext = header().fhLockList;
  _holdmon.openTable[100].ofNext = 100;  // a loop that does not reach the open
  // The file's open list now leads to entry 100, which points to itself, so the walk never arrives
  // at the real open.
  header().fhOpenList = 100;
  EXPECT_EQ(_rlCleanupShm(getpid()), 0);  // its open cannot be unlinked: left as it is
  EXPECT_EQ(_rlTestLocks(), 0);
}

// Random bytes over the tables, then a burst of every operation: each ends,
// and the tables can still be removed.
TEST_F(Damaged, GarbageTablesSurviveEveryOperation) {
  // A copy in process memory: the table pointers and counts stay intact while the segment is
  // overwritten.
  const rlHoldmon m = _holdmon;
  // Filling starts behind the segment header, so the version and the counts survive; the free
  // heads are damaged separately below.
  auto *start = reinterpret_cast<unsigned char *>(m.openTable);
  auto *end = static_cast<unsigned char *>(m.segAddr) + m.segSize;
  for (unsigned seed = 1; seed <= 20; seed++) {
    // A fixed seed gives the same sequence on each run, so the seed and step printed by a failure
    // are enough to repeat it.
    std::mt19937 rnd(seed);
    for (unsigned char *p = start; p < end; p++) *p = static_cast<unsigned char>(rnd());
    // Some small indices, so that walks find entries to follow.
    for (int i = 0; i < m.nOpen; i++) {
      // Yields -10 to 289, so that most indices are usable and some fall below zero or past a
      // table of 256 headers.
      if (rnd() % 2) m.openTable[i].ofFHdrIndex = static_cast<int16_t>(rnd() % 300 - 10);
      if (rnd() % 2) m.openTable[i].ofNext = static_cast<int16_t>(rnd() % 400 - 10);
    }
    for (int i = 0; i < m.nHash; i++) m.hashTable[i] = static_cast<int16_t>(rnd() % 270 - 5);
    *m.freeOpen = static_cast<int16_t>(rnd() % 400 - 5);
    *m.freeFHdr = static_cast<int16_t>(rnd() % 270 - 5);
    *m.freeLock = static_cast<int16_t>(rnd() % 520 - 5);
    for (int k = 0; k < 300; k++) {
      // Ranges from -8 to 391, which goes past both ends of a table of 384 opens.
      const int open = static_cast<int>(rnd() % 400) - 8;
      const uint32_t offset = rnd(), length = rnd() % 64;
      const int hostLock = static_cast<int>(rnd() % 4 == 0);
      // Results are ignored, since success and failure are both possible on random data. What
      // counts is that each call returns and leaves no semaphore held.
      switch (rnd() % 8) {
        case 0: reg(k % 2 ? fd : fd2, k % 2 ? "a" : "b"); break;
        case 1: addLock(open, 1, offset, length, hostLock); break;
        case 2: rmvLock(open, 1, offset, length, hostLock); break;
        case 3:
          // ioEnd belongs only to an ioStart that succeeded.
          if (ioStart(open, 1, offset, length) == 0) ioEnd();
          break;
        case 4: rmvOpen(open, hostLock); break;
        case 5: rmvOpenLocks(open, 1, hostLock); break;
        case 6: _rlCleanupShm(static_cast<int32_t>(rnd())); break;
        case 7: clearOFileDesc(open); break;
      }
      ASSERT_EQ(_rlTestLocks(), 0) << seed << "/" << k;
    }
  }
}

}  // namespace
