// Record locks: overlaps, order, exact unlocks, I/O checks, two sessions in two
// processes, and signals that arrive while the tables are held.
#include <csignal>
#include <vector>

#include "rlfixture.h"

// The descriptor table's callback, recorded.
std::vector<std::pair<int, int>> ephemCalls;
// Defined outside the unnamed namespace because the library has to find it when linking.
void mark_ephem(int openIndex, int what) { ephemCalls.emplace_back(openIndex, what); }

namespace {

class RecordLocks : public RlTables {
 protected:
  int fd = -1;
  // The parent's process id serves as a second session, distinct from this one, without a second
  // process having to run.
  int32_t me = 0, other = 0;
  int mine = -1;  // an open of this session, DOS process 7

  void SetUp() override {
    RlTables::SetUp();
    fd = openFile("data");
    me = getpid();
    other = getppid();
    mine = reg(me, 7, dosMode(SH_DENY_NONE, AC_RDWR));
    ASSERT_GE(mine, 0);
    // Drops what the registration above may have recorded, so a test sees only calls it caused
    // itself.
    ephemCalls.clear();
  }
  void TearDown() override {
    close(fd);
    RlTables::TearDown();
  }
  int reg(int32_t session, int32_t dosPid, int mode) {
    return registerOpen(fd, "data", session, dosPid, mode);
  }
  // (first, last) of the file's locks in list order.
  std::vector<std::pair<uint32_t, uint32_t>> locks() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    // The list is reached through mine, so that open must still be registered when locks() is
    // called.
    const rlFileHdr &h = _holdmon.fhdrTable[_holdmon.openTable[mine].ofFHdrIndex];
    // The bound ends the walk if the links ever form a loop; the table has 512 entries, so a sound
    // list stays below it.
    for (int i = h.fhLockList; i != -1 && out.size() < 1000; i = _holdmon.lockTable[i].rlNext)
      out.emplace_back(uint32_t{_holdmon.lockTable[i].rlFirst}, uint32_t{_holdmon.lockTable[i].rlLast});
    return out;
  }
};

using ranges = std::vector<std::pair<uint32_t, uint32_t>>;

// The held lock is 10 to 19. The cases cover an overlap at the end (15 to 24), at the first byte
// only (5 to 10), inside, around, at the last byte only (19) and an equal range. The neighbours 9
// and 20 to 24 are accepted and stay separate entries.
TEST_F(RecordLocks, OverlapsAreRefusedWhoeverOwnsThem) {
  ASSERT_EQ(addLock(mine, 7, 10, 10, 0), 0);
  const int theirs = reg(other, 9, dosMode(SH_DENY_NONE, AC_RDWR));
  struct {
    int open;
    uint32_t offset, length;
  } cases[] = {
      {mine, 15, 10}, {mine, 5, 6}, {mine, 12, 2}, {mine, 0, 100}, {theirs, 19, 1}, {theirs, 10, 10},
  };
  for (const auto &c : cases) {
    rlockErr = 0;
    EXPECT_EQ(addLock(c.open, c.open == mine ? 7 : 9, c.offset, c.length, 0), -1) << c.offset;
    EXPECT_EQ(rlockErr, RLERR_INUSE) << c.offset;
  }
  EXPECT_EQ(locks(), (ranges{{10, 19}}));
  EXPECT_EQ(freeLocks(), 511);
  EXPECT_EQ(addLock(theirs, 9, 20, 5, 0), 0);
  EXPECT_EQ(addLock(mine, 7, 9, 1, 0), 0);
  EXPECT_EQ(locks(), (ranges{{9, 9}, {10, 19}, {20, 24}}));
}

TEST_F(RecordLocks, ListStaysOrderedByFirstByte) {
  ASSERT_EQ(addLock(mine, 7, 0, 10, 0), 0);
  ASSERT_EQ(addLock(mine, 7, 20, 10, 0), 0);
  // Fits exactly between 0 to 9 and 20 to 29, so it has to be linked into the middle; touching
  // ranges are not merged.
  ASSERT_EQ(addLock(mine, 7, 10, 10, 0), 0);
  ASSERT_EQ(addLock(mine, 7, 100, 1, 0), 0);
  ASSERT_EQ(addLock(mine, 7, 50, 1, 0), 0);
  EXPECT_EQ(locks(), (ranges{{0, 9}, {10, 19}, {20, 29}, {50, 50}, {100, 100}}));
}

TEST_F(RecordLocks, UnlockNeedsTheExactRangeAndOwner) {
  ASSERT_EQ(addLock(mine, 7, 10, 10, 0), 0);
  const int secondHandle = reg(me, 7, dosMode(SH_DENY_NONE, AC_READ));
  const int otherProcess = reg(me, 8, dosMode(SH_DENY_NONE, AC_READ));
  struct {
    int open;
    int32_t dosPid;
    uint32_t offset, length;
  } refused[] = {
      {mine, 7, 10, 5}, {mine, 7, 15, 5}, {mine, 7, 10, 11}, {mine, 7, 0, 0},
      {otherProcess, 8, 10, 10}, {mine, 8, 10, 10}, {mine, 7, 30, 10},
  };
  for (const auto &c : refused) {
    rlockErr = 0;
    EXPECT_EQ(rmvLock(c.open, c.dosPid, c.offset, c.length, 0), -1) << c.offset << "+" << c.length;
    EXPECT_EQ(rlockErr, RLERR_NOUNLOCK);
  }
  EXPECT_EQ(locks(), (ranges{{10, 19}}));
  // Another handle of the same DOS process and session may remove it.
  EXPECT_EQ(rmvLock(secondHandle, 7, 10, 10, 0), 0);
  EXPECT_TRUE(locks().empty());
  EXPECT_EQ(freeLocks(), 512);
}

TEST_F(RecordLocks, ZeroLengthAndByteZero) {
  EXPECT_EQ(addLock(mine, 7, 5, 0, 0), -1);
  EXPECT_EQ(rlockErr, RLERR_PARAM);
  // A lock of byte 0 has last byte 0 and is still a lock.
  ASSERT_EQ(addLock(mine, 7, 0, 1, 0), 0);
  ASSERT_EQ(addLock(mine, 7, 1, 1, 0), 0);
  EXPECT_EQ(addLock(mine, 7, 0, 1, 0), -1);
  EXPECT_EQ(locks(), (ranges{{0, 0}, {1, 1}}));
  // Cleaning up the session also frees its locks. The lock of byte 0, whose first and last byte
  // are both 0, must not be taken for an empty slot here.
  EXPECT_EQ(_rlCleanupShm(me), 1);
  EXPECT_EQ(freeLocks(), 512);
}

TEST_F(RecordLocks, RangesPastTheLastOffsetEndThere) {
  ASSERT_EQ(addLock(mine, 7, 0, 16, 0), 0);
  // The end would be 0x1000000EF, which in 32 bits wraps to 0xEF, below the start. It is cut to
  // 0xFFFFFFFF instead, and rmvLock has to cut in the same way or the exact match would fail.
  ASSERT_EQ(addLock(mine, 7, 0xFFFFFFF0u, 0x100, 0), 0);
  EXPECT_EQ(locks(), (ranges{{0, 15}, {0xFFFFFFF0u, 0xFFFFFFFFu}}));
  EXPECT_EQ(rmvLock(mine, 7, 0xFFFFFFF0u, 0x100, 0), 0);
}

// Release goes by the open and the DOS process together: the lock made through second stays
// although it has the same session and process.
TEST_F(RecordLocks, ReleasingAllLocksOfAnOpen) {
  const int second = reg(me, 7, dosMode(SH_DENY_NONE, AC_READ));
  ASSERT_EQ(addLock(mine, 7, 0, 5, 0), 0);
  ASSERT_EQ(addLock(second, 7, 10, 5, 0), 0);
  ASSERT_EQ(addLock(mine, 7, 20, 5, 0), 0);
  ASSERT_EQ(rmvOpenLocks(mine, 8, 0), 0);  // another DOS process: nothing
  EXPECT_EQ(locks().size(), 3u);
  ASSERT_EQ(rmvOpenLocks(mine, 7, 0), 0);
  EXPECT_EQ(locks(), (ranges{{10, 14}}));
  EXPECT_EQ(freeLocks(), 511);
}

TEST_F(RecordLocks, DescriptorTableIsTold) {
  ASSERT_EQ(addLock(mine, 7, 0, 5, 0), 0);
  ASSERT_EQ(addLock(mine, 7, 10, 5, 0), 0);
  ASSERT_EQ(rmvLock(mine, 7, 0, 5, 0), 0);
  ASSERT_EQ(rmvLock(mine, 7, 10, 5, 0), 0);
  const int extra = reg(me, 7, dosMode(SH_DENY_NONE, AC_READ));
  ASSERT_EQ(rmvOpen(extra, 0), 0);
  // Each new lock gives a call 3, and the unlock that leaves the open without locks gives a call
  // 4. Calls 1 and 2 come from registering and removing extra.
  const std::vector<std::pair<int, int>> expected = {
      {mine, 3}, {mine, 3}, {mine, 4}, {extra, 1}, {extra, 2}};
  // The first rmvLock leaves a lock: no call 4 for it.
  EXPECT_EQ(ephemCalls, expected);
}

// The lock is on bytes 0 to 9. An owner is a session and a DOS process together, so process 8 of
// the same session is refused as well. Moving nothing never conflicts, not even inside the lock.
TEST_F(RecordLocks, IoChecksBlockOnlyOtherOwners) {
  ASSERT_EQ(addLock(mine, 7, 0, 10, 0), 0);
  const int theirs = reg(other, 9, dosMode(SH_DENY_NONE, AC_RDWR));
  const int sameSessionOtherPid = reg(me, 8, dosMode(SH_DENY_NONE, AC_RDWR));
  struct {
    const char *what;
    int open;
    int32_t dosPid;
    uint32_t offset, length;
    int rc;
  } cases[] = {
      {"other session", theirs, 9, 5, 4, -1},
      {"other session, touching the end", theirs, 9, 9, 1, -1},
      {"other session, after the lock", theirs, 9, 10, 100, 0},
      {"other DOS process", sameSessionOtherPid, 8, 0, 1, -1},
      {"the owner", mine, 7, 5, 4, 0},
      {"nothing to move", theirs, 9, 5, 0, 0},
  };
  for (const auto &c : cases) {
    rlockErr = 0;
    EXPECT_EQ(ioStart(c.open, c.dosPid, c.offset, c.length), c.rc) << c.what;
    if (c.rc) {
      EXPECT_EQ(rlockErr, RLERR_INUSE) << c.what;
    }
    EXPECT_EQ(_rlTestLocks(), 0) << c.what;  // released before the I/O
    ioEnd();
  }
}

// Two different DOS processes, which under deny-none opens would block each other's I/O.
TEST_F(RecordLocks, CompatibilityOpensAreNotChecked) {
  const int cfd = openFile("compat");
  const int a = registerOpen(cfd, "compat", me, 0x107, dosMode(SH_COMPAT, AC_RDWR));
  const int b = registerOpen(cfd, "compat", me, 0x108, dosMode(SH_COMPAT, AC_RDWR));
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(addLock(a, 0x107, 0, 10, 0), 0);
  EXPECT_EQ(ioStart(b, 0x108, 0, 5), 0);
  EXPECT_EQ(_rlTestLocks(), 0);
  EXPECT_EQ(addLock(b, 0x108, 5, 1, 0), -1);  // locks still conflict
  close(cfd);
}

TEST_F(RecordLocks, FullLockTableLeavesNothingHalfMade) {
  // One byte at every second offset, 0 to 1022, so no two locks overlap and the failure at 5000
  // can only come from the full table. Freeing one slot is then enough, and 5000 lands at the end
  // of the list as the highest offset.
  for (uint32_t i = 0; i < 512; i++) ASSERT_EQ(addLock(mine, 7, i * 2, 1, 0), 0) << i;
  EXPECT_EQ(addLock(mine, 7, 5000, 1, 0), -1);
  EXPECT_EQ(rlockErr, RLERR_FULL_LOCK);
  EXPECT_EQ(locks().size(), 512u);
  EXPECT_EQ(rmvLock(mine, 7, 20, 1, 0), 0);
  EXPECT_EQ(addLock(mine, 7, 5000, 1, 0), 0);
  EXPECT_EQ(locks().back(), (std::pair<uint32_t, uint32_t>{5000, 5000}));
}

TEST_F(RecordLocks, ConflictBetweenTwoSessionProcesses) {
  heldChild holder;
  ASSERT_EQ(holder.start([&] {
              const int o = reg(getpid(), 3, dosMode(SH_DENY_NONE, AC_RDWR));
              return o >= 0 && addLock(o, 3, 100, 50, 0) == 0;
            }),
            'y');
  EXPECT_EQ(addLock(mine, 7, 120, 1, 0), -1);
  EXPECT_EQ(rlockErr, RLERR_INUSE);
  // The holder has bytes 100 to 149, so this I/O meets it in its very first byte, while a lock
  // from 150 on is free.
  EXPECT_EQ(ioStart(mine, 7, 149, 10), -1);
  EXPECT_EQ(addLock(mine, 7, 150, 1, 0), 0);
  // Another process cleans up the holder's session by its id, and the lock on 120 goes with it.
  EXPECT_EQ(inChild([&] { return _rlCleanupShm(holder.pid) == 1 ? 0 : 1; }), 0);
  EXPECT_EQ(addLock(mine, 7, 120, 1, 0), 0);
}

// Child 0 locks 480, 476 and so on down to 4, child 1 the same offsets plus 2, two bytes each.
// Together they fill 4 to 483 without a gap, so entry i must start at 4 + 2 * i. Going downwards
// makes both children insert near the head of the list at the same time; a lost update would show
// as a missing or misplaced entry.
TEST_F(RecordLocks, ParallelLockersKeepOneOrderedList) {
  constexpr int PER_CHILD = 120;
  pid_t kids[2];
  for (int k = 0; k < 2; k++) {
    kids[k] = fork();
    if (kids[k] == 0) {
      const int o = reg(getpid(), 1, dosMode(SH_DENY_NONE, AC_RDWR));
      for (int i = 0; i < PER_CHILD; i++)
        if (addLock(o, 1, static_cast<uint32_t>((PER_CHILD - i) * 4 + k * 2), 2, 0) != 0) _exit(1);
      _exit(0);
    }
  }
  for (pid_t k : kids) {
    int status = 0;
    waitpid(k, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const ranges got = locks();
  ASSERT_EQ(got.size(), 2u * PER_CHILD);
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].first, 4 + 2 * i);
    EXPECT_EQ(got[i].second, got[i].first + 1);
  }
}

// Identities whose device + inode passes 2^31 (INT_MIN as a signed sum) still
// hash to a chain of the table and to a per-file semaphore, the same one for
// shared and exclusive use.
class LargeIdentity : public RlTables {
  void configure() override {
    rlockOption opt = {RLOPT_RECLOCKS, 4};
    rlockSetOption(&opt);
  }
};

TEST_F(LargeIdentity, SumsPast2GStayInTheTables) {
  const int fd = openFile("big");
  struct {
    uint32_t device, inode;
  } cases[] = {{0x40000000u, 0x40000000u}, {0xFFFFFFFFu, 0xFFFFFFFFu}, {0x80000001u, 0x7FFFFFFFu}};
  // The device and inode are made up and reach the table through st; the descriptor belongs to an
  // ordinary file.
  for (const auto &c : cases) {
    struct stat st = {};
    st.st_dev = c.device;
    st.st_ino = c.inode;
    int access = 2;
    const int o = addOpen(fd, &st, getpid(), 1, &access, dosMode(SH_DENY_NONE, AC_RDWR), 0,
                          path("big").c_str(), 0);
    ASSERT_GE(o, 0) << c.device;
    // Summed in 64 bits. The third pair gives exactly 2^32, which belongs to chain 57; a sum cut
    // to 32 bits would be 0 and pick chain 0.
    const int chain = static_cast<int>((uint64_t{c.device} + c.inode) % 61);
    EXPECT_EQ(_holdmon.hashTable[chain], _holdmon.openTable[o].ofFHdrIndex) << c.device;
    EXPECT_EQ(addLock(o, 1, 0, 10, 0), 0) << c.device;
    EXPECT_EQ(ioStart(o, 1, 0, 10), 0) << c.device;
    ioEnd();
    EXPECT_EQ(rmvLock(o, 1, 0, 10, 0), 0) << c.device;
    EXPECT_EQ(rmvOpen(o, 0), 0) << c.device;
    // The only open is gone, so its file header must have left the chain, which also keeps the
    // cases independent.
    EXPECT_EQ(_holdmon.hashTable[chain], -1) << c.device;
  }
  close(fd);
}

// A signal handler in the manner of the session monitor's: while the tables
// are held it defers itself.
volatile sig_atomic_t handled, heldWhenHandled;
// Runs twice for a signal that arrives during a hold: the first time it only registers itself with
// the library, the second time, called after the release, it finds nothing held and records the
// signal.
void catcher(int sig) {
  if (_rlTestLocks()) {
    _rlSetCallBack(catcher, sig);
    return;
  }
  handled = sig;
  heldWhenHandled = _rlTestLocks();
}

TEST_F(RecordLocks, SignalDuringAHoldRunsAfterTheRelease) {
  struct sigaction sa = {}, old = {};
  sa.sa_handler = catcher;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  handled = 0;
  ASSERT_TRUE(_rlSetLocks(-2, -3));
  // raise returns only after the handler has run, so handled still being 0 below means it was
  // deferred, not that the signal is late.
  raise(SIGUSR1);
  EXPECT_EQ(handled, 0);
  _rlUnlock();
  EXPECT_EQ(handled, SIGUSR1);
  EXPECT_EQ(heldWhenHandled, 0);
  handled = 0;
  _rlUnlock();  // the callback ran once
  EXPECT_EQ(handled, 0);
  raise(SIGUSR1);  // nothing held: handled at once
  EXPECT_EQ(handled, SIGUSR1);
  sigaction(SIGUSR1, &old, nullptr);
}

// The child dies without any chance to release the tables. If its semaphore units were not given
// back, the two calls at the end would wait forever.
TEST_F(RecordLocks, KilledHolderDoesNotBlockTheTables) {
  heldChild holder;
  ASSERT_EQ(holder.start([] { return _rlSetLocks(0, 0) == 1; }), 'y');
  kill(holder.pid, SIGKILL);
  holder.finish();
  EXPECT_EQ(addLock(mine, 7, 0, 1, 0), 0);
  EXPECT_GE(reg(me, 7, dosMode(SH_DENY_NONE, AC_READ)), 0);
}

}  // namespace
