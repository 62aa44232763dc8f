// Legacy three-segment lock tables: fixed addresses, full tables, sharing,
// locks and sessions whose process ids agree in the low 16 bits.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rlock/legacy_tables.h"
#include "rlock/rlintern.h"
#include "rlock/rlock.h"

namespace {

// Exercises the legacy tables through real shared memory. The fixture creates the tables and a
// scratch file for each test and removes both afterwards, so a test starts with empty tables.
// Opens are registered with reg under made-up session ids, which lets one process play several
// sessions. Forked children check what a second process sees and report through their exit code.
enum : int { SH_COMPAT = 0, SH_DENY_WRITE = 2, SH_DENY_NONE = 4 };
enum : int { AC_READ = 0, AC_RDWR = 2, AC_NONE = 15 };
// Sharing goes in the high four bits and access in the low four: deny-none with read-write is
// 0x42.
constexpr int dosMode(int sharing, int access) { return sharing << 4 | access; }

class Legacy : public ::testing::Test {
 protected:
  std::string dir;
  int fd = -1;

  void SetUp() override {
    char tmpl[] = "/tmp/legacy-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(_rlMCreate(), 0) << rlockEString(rlockErr);
    fd = makeFile("shared.dat", 0644);
  }
  void TearDown() override {
    close(fd);
    // Reaches _rlMRemove, because _rlLegacy is set while the legacy tables are in use; the next
    // check expects the flag to be cleared.
    EXPECT_EQ(rlockRemove(), 0) << rlockEString(rlockErr);
    EXPECT_EQ(_rlLegacy, 0);
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  int makeFile(const std::string &name, mode_t mode) {
    std::string path = dir + "/" + name;
    int f = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    EXPECT_GE(f, 0);
    EXPECT_EQ(fchmod(f, mode), 0);
    return f;
  }
  // Returns the index of the new open, or -1 with the reason in rlockErr.
  int reg(int file, int32_t session, int32_t dosPid, int mode) {
    struct stat st;
    EXPECT_EQ(fstat(file, &st), 0);
    int access = 2;
    return addOpen(file, &st, session, dosPid, &access, mode, 0, "shared.dat", 0);
  }
};

int childStatus(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal yields 100, which none of the tests uses as an exit code.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST_F(Legacy, SegmentsLieAtTheirFixedAddressesInEveryProcess) {
  // The expected addresses assume this page size: segments of 5108 and 6136 bytes take two pages
  // each, hence steps of 0x2000.
  ASSERT_EQ(sysconf(_SC_PAGESIZE), 4096);
  EXPECT_EQ(rlMSegmentAddr(0), 0x80400000u);
  EXPECT_EQ(rlMSegmentAddr(1), 0x80402000u);
  EXPECT_EQ(rlMSegmentAddr(2), 0x80404000u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(_rlMTables.openSeg), 0x80400000u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(_rlMTables.fileSeg), 0x80402000u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(_rlMTables.lockSeg), 0x80404000u);
  const struct {
    uint32_t key;
    size_t size;
  } segments[] = {{RLM_OPEN_KEY, 5108}, {RLM_FILE_KEY, 6136}, {RLM_LOCK_KEY, 4084}};
  for (const auto &s : segments) {
    // Size 0 and no flags only look the segment up, so a missing one fails the test instead of
    // being created.
    int id = shmget(static_cast<key_t>(s.key), 0, 0);
    ASSERT_GE(id, 0);
    struct shmid_ds ds;
    ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.shm_segsz, s.size);
  }
  // Fresh tables: every free list starts at its first entry.
  EXPECT_EQ(_rlMTables.openSeg->freeHead, 0x80400004u);
  // The heads are addresses, not indices. The first file header lies 248 bytes into its segment,
  // the first open and the first lock 4 bytes into theirs.
  EXPECT_EQ(_rlMTables.fileSeg->freeHead, 0x80402000u + 248);
  EXPECT_EQ(_rlMTables.lockSeg->freeHead, 0x80404004u);

  ASSERT_GE(reg(fd, 100, 1, dosMode(SH_DENY_WRITE, AC_READ)), 0);
  // Another process attaching at the default address finds the legacy form
  // and sees the open: its deny-none write open is refused.
  pid_t pid = fork();
  if (pid == 0) {
    // Start as a process that has mapped nothing.
    for (void *seg : {static_cast<void *>(_rlMTables.openSeg), static_cast<void *>(_rlMTables.fileSeg),
                      static_cast<void *>(_rlMTables.lockSeg)})
      shmdt(seg);
    _rlLegacy = 0;
    _rlMTables = {};
    // With segAddr still set from the parent, rlockAttach would return 0 without attaching.
    _holdmon = rlHoldmon{};
    if (rlockAttach() != 0 || !_rlLegacy) _exit(1);
    if (reinterpret_cast<uintptr_t>(_rlMTables.lockSeg) != 0x80404000u) _exit(2);
    // The parent's open denies writing to others, so this request must fail although it denies
    // nothing itself.
    if (reg(fd, 200, 1, dosMode(SH_DENY_NONE, AC_RDWR)) != -1 || rlockErr != RLERR_INUSE) _exit(3);
    _exit(0);
  }
  EXPECT_EQ(childStatus(pid), 0);
}

TEST_F(Legacy, OnlyTheDefaultKeyAndAddressFindTheLegacyForm) {
  EXPECT_EQ(_rlMCreate(), -1);  // the lock set exists already
  EXPECT_EQ(rlockErr, RLERR_LOCKSET);
  ASSERT_GE(reg(fd, 100, 1, dosMode(SH_DENY_NONE, AC_READ)), 0);
  // A process with keys of its own gets single-segment tables of its own.
  pid_t pid = fork();
  if (pid == 0) {
    _rlLegacy = 0;
    _rlMTables = {};
    _holdmon = rlHoldmon{};
    // The cached handle inherited from the parent would otherwise be used again by _rlInitLocks,
    // whatever the new key.
    rlDropLocks();
    // Changes both keys; the changed lock set key alone makes rlockAttach skip the legacy form.
    rlockOption keys{RLOPT_KEYS, 0x1234};
    if (rlockSetOption(&keys) != 0 || rlockAttach() != 0 || _rlLegacy) _exit(1);
    // The parent's open took entry 0 of the legacy tables, so a free entry 0 here shows that the
    // child has other tables.
    const bool fresh = _holdmon.openTable && _holdmon.openTable[0].ofFHdrIndex == -1;
    // rlockRemove stands first in the condition so that the child's tables are removed even when
    // the check fails.
    _exit(rlockRemove() == 0 && fresh ? 0 : 2);
  }
  EXPECT_EQ(childStatus(pid), 0);
  // The child's removal must not have touched the parent's tables.
  EXPECT_NE(_rlMTables.openSeg->open[0].access, 0);
}

TEST_F(Legacy, FullTablesFailCleanly) {
  // The index must equal i because fresh entries are handed out in order.
  for (int i = 0; i < RLM_OPENS; i++)
    ASSERT_EQ(reg(fd, 100, 1, dosMode(SH_DENY_NONE, AC_READ)), i) << rlockEString(rlockErr);
  EXPECT_EQ(_rlMTables.openSeg->freeHead, 0u);
  EXPECT_EQ(reg(fd, 100, 1, dosMode(SH_DENY_NONE, AC_READ)), -1);  // the 320th
  EXPECT_EQ(rlockErr, RLERR_FULL_OPEN);

  // Ranges of 5 bytes at steps of 10 (0-4, 10-14 and so on) never overlap, so only a full table
  // can stop the loop.
  for (int i = 0; i < RLM_LOCKS; i++)
    ASSERT_EQ(addLock(0, 1, 10u * i, 5, 0), 0) << i << ": " << rlockEString(rlockErr);
  EXPECT_EQ(_rlMTables.lockSeg->freeHead, 0u);
  EXPECT_EQ(addLock(0, 1, 5000, 5, 0), -1);  // the 256th
  EXPECT_EQ(rlockErr, RLERR_NOLOCK);
  // The locks lie in ascending order; one freed can be taken again.
  EXPECT_EQ(rmvLock(0, 1, 20, 5, 0), 0);
  // Bytes 21-22 fit in the gap left by 20-24, and the new lock must be linked between its
  // neighbours at 10 and 30.
  EXPECT_EQ(addLock(0, 1, 21, 2, 0), 0);
  // Starting at -1 lets the first lock, at offset 0, pass the strict comparison.
  int32_t previous = -1, count = 0;
  const rlMFileHdr *hdr = rlMHdrAt(_rlMTables.openSeg->open[0].fileHdr);
  ASSERT_NE(hdr, nullptr);
  for (const rlMLock *l = rlMLockAt(hdr->lockList); l; l = rlMLockAt(l->next), count++) {
    EXPECT_GT(l->first, previous);
    previous = l->first;
  }
  EXPECT_EQ(count, RLM_LOCKS);
}

TEST_F(Legacy, CompatibilityOpensShareOnlyReadOnlyFiles) {
  const struct {
    mode_t mode;
    int second;  // expected result of the other session's open
  } cases[] = {{0444, 0}, {0644, -1}};
  // The same pair of opens runs on both files, so the file mode alone decides the result.
  for (const auto &c : cases) {
    int file = makeFile(c.mode == 0444 ? "ro.dat" : "rw.dat", c.mode);
    int first = reg(file, 100, 1, dosMode(SH_COMPAT, AC_READ));
    ASSERT_GE(first, 0);
    int second = reg(file, 200, 1, dosMode(SH_DENY_NONE, AC_READ));
    if (c.second == 0) {
      EXPECT_GE(second, 0) << "mode " << std::oct << c.mode;
      EXPECT_EQ(rmvOpen(second, 0), 0);
    } else {
      EXPECT_EQ(second, -1) << "mode " << std::oct << c.mode;
      EXPECT_EQ(rlockErr, RLERR_INUSE);
    }
    EXPECT_EQ(rmvOpen(first, 0), 0);
    close(file);
  }
  // Access none has no legacy encoding: an entry of access 0 reads as free.
  EXPECT_EQ(reg(fd, 100, 1, dosMode(SH_DENY_NONE, AC_NONE)), -1);
  EXPECT_EQ(rlockErr, RLERR_PARAM);
  // Every entry and header is free again.
  for (const rlMOpen &o : _rlMTables.openSeg->open) EXPECT_EQ(o.access, 0);
  for (const rlMFileHdr &h : _rlMTables.fileSeg->hdr) EXPECT_EQ(h.identity, 0u);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  // Device 0x0801 and inode 0x1234 give 0x08011234. Higher inode bits mix into the device half:
  // inode 0x51234 gives 0x08051234.
  const uint32_t identity = static_cast<uint32_t>(st.st_dev) << 16 | static_cast<uint32_t>(st.st_ino);
  EXPECT_EQ(_rlMIsOpen(identity), 0);
  ASSERT_GE(reg(fd, 100, 1, dosMode(SH_DENY_NONE, AC_READ)), 0);
  EXPECT_EQ(_rlMIsOpen(identity), 1);
}

TEST_F(Legacy, LocksConflictAcrossOwners) {
  int mine = reg(fd, 100, 1, dosMode(SH_DENY_NONE, AC_RDWR));
  int theirs = reg(fd, 200, 7, dosMode(SH_DENY_NONE, AC_RDWR));
  ASSERT_GE(mine, 0);
  ASSERT_GE(theirs, 0);
  ASSERT_EQ(addLock(mine, 1, 100, 10, 0), 0);
  const struct {
    int open;
    uint32_t offset, length;
    int err;
  } refused[] = {{theirs, 95, 10, RLERR_INUSE}, {theirs, 109, 1, RLERR_INUSE},
                 {theirs, 90, 40, RLERR_INUSE}, {mine, 102, 2, RLERR_INUSE},
                 {mine, 0x7FFFFFF0u, 0x20, RLERR_PARAM}, {mine, 0, 0, RLERR_PARAM}};
  for (const auto &r : refused) {
    EXPECT_EQ(addLock(r.open, 7, r.offset, r.length, 0), -1) << r.offset;
    EXPECT_EQ(rlockErr, r.err) << r.offset;
  }
  EXPECT_EQ(ioStart(theirs, 7, 105, 1), -1);
  EXPECT_EQ(rlockErr, RLERR_INUSE);
  // The owner may read and write under its own lock. A successful ioStart must be paired with
  // ioEnd; a refused one is not.
  EXPECT_EQ(ioStart(mine, 1, 105, 1), 0);
  ioEnd();
  EXPECT_EQ(rmvLock(theirs, 7, 100, 10, 0), -1);  // another owner's range
  EXPECT_EQ(rlockErr, RLERR_NOUNLOCK);
  EXPECT_EQ(rmvLock(mine, 1, 100, 5, 0), -1);  // not the exact range
  EXPECT_EQ(rlockErr, RLERR_NOUNLOCK);
  ASSERT_EQ(addLock(mine, 1, 200, 10, 0), 0);
  EXPECT_EQ(rmvOpenLocks(mine, 1, 0), 0);
  // Bytes 100-299 span both former locks, so success shows that rmvOpenLocks removed the two of
  // them.
  EXPECT_EQ(addLock(theirs, 7, 100, 200, 0), 0);
  // The session sweep removes the session's opens with their locks.
  EXPECT_EQ(_rlCleanupShm(200), 1);
  EXPECT_EQ(addLock(mine, 1, 100, 200, 0), 0);
}

// The ids 0x10005, 0x5 and 0x20005 all end in 0x0005. A repeat of the same full id is accepted, a
// different id with the same low half is refused, and 0x6 has a low half of its own.
TEST_F(Legacy, SessionsEqualInTheLow16BitsAreRefused) {
  ASSERT_GE(reg(fd, 0x10005, 1, dosMode(SH_DENY_NONE, AC_READ)), 0);
  ASSERT_GE(reg(fd, 0x10005, 2, dosMode(SH_DENY_NONE, AC_READ)), 0);
  EXPECT_EQ(reg(fd, 0x5, 1, dosMode(SH_DENY_NONE, AC_READ)), -1);
  EXPECT_EQ(rlockErr, RLERR_INUSE);
  // The same from another process, whatever its own session id.
  pid_t pid = fork();
  if (pid == 0) {
    int rc = reg(fd, 0x20005, 1, dosMode(SH_DENY_NONE, AC_READ));
    _exit(rc == -1 && rlockErr == RLERR_INUSE ? 0 : 1);
  }
  EXPECT_EQ(childStatus(pid), 0);
  EXPECT_GE(reg(fd, 0x6, 1, dosMode(SH_DENY_NONE, AC_READ)), 0);
}

}  // namespace
