// The record-lock segment: layout, options, creation, attachment and removal.
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>

#include "rlfixture.h"

namespace {

// Rows of `ipcs` for shared memory and semaphore sets.
int ipcsRows() {
  // One row is counted for each line that starts with a key in hexadecimal, so the headings of
  // `ipcs` drop out. Live tables give 2 rows, one segment and one semaphore set; 0 means both are
  // gone. A failed popen gives -1, which matches neither.
  FILE *p = popen("ipcs -m -s", "r");
  if (!p) return -1;
  char line[256];
  int rows = 0;
  while (fgets(line, sizeof line, p)) rows += strncmp(line, "0x", 2) == 0;
  pclose(p);
  return rows;
}

class Segment : public RlTables {};

// The offsets follow from the entry sizes: an 18-byte header, then 384 opens of 20 bytes end at
// 7698, 256 file headers of 16 at 11794, 61 chains of 2 at 11916 and 512 locks of 20 at 22156, the
// segment size. A change to an entry type or a default count shifts each later number.
TEST_F(Segment, DefaultLayout) {
  EXPECT_EQ(_holdmon.segSize, 22156u);
  auto *base = static_cast<char *>(_holdmon.segAddr);
  EXPECT_EQ(reinterpret_cast<char *>(_holdmon.openTable) - base, 18);
  EXPECT_EQ(reinterpret_cast<char *>(_holdmon.fhdrTable) - base, 7698);
  EXPECT_EQ(reinterpret_cast<char *>(_holdmon.hashTable) - base, 11794);
  EXPECT_EQ(reinterpret_cast<char *>(_holdmon.lockTable) - base, 11916);
  const auto *hdr = static_cast<const rlShmHdr *>(_holdmon.segAddr);
  EXPECT_EQ(hdr->version, 1);
  EXPECT_EQ(hdr->reclocks, 0);
  EXPECT_EQ(hdr->nOpen, 384);
  EXPECT_EQ(hdr->nFHdr, 256);
  EXPECT_EQ(hdr->nHash, 61);
  EXPECT_EQ(hdr->nLock, 512);
  // With no record-lock semaphores configured (reclocks 0) the count is still 1;
  // SizesComeFromTheHeader sets 4 and gets 5.
  EXPECT_EQ(_rlNHashLocks, 1);
  EXPECT_EQ(freeOpens(), 384);
  EXPECT_EQ(freeHeaders(), 256);
  EXPECT_EQ(freeLocks(), 512);
  for (int i = 0; i < 61; i++) EXPECT_EQ(_holdmon.hashTable[i], -1);
  for (int i = 0; i < 512; i++) EXPECT_EQ(_holdmon.lockTable[i].rlLast, 0u);
  EXPECT_EQ(ipcsRows(), 2);
}

// The fixture has already attached, so the tables exist and a bare create must refuse instead of
// making them anew.
TEST_F(Segment, CreatingAgainFindsTheTables) {
  EXPECT_EQ(rlockCreate(), -1);
  EXPECT_EQ(rlockErr, RLERR_EXISTS);
}

TEST(SegmentRemoval, IpcsIsEmptyAfterRemove) {
  ASSERT_EQ(rlockAttach(), 0);
  EXPECT_EQ(ipcsRows(), 2);
  ASSERT_EQ(rlockRemove(), 0);
  EXPECT_EQ(ipcsRows(), 0);
  EXPECT_EQ(_holdmon.segAddr, nullptr);
  // With the set already gone, a second removal fails on the lock set.
  EXPECT_EQ(rlockRemove(), -1);
  EXPECT_EQ(rlockErr, RLERR_LOCKSET);
}

// The rows run in order and depend on it: a refused value must leave what the row before it
// stored. RLOPT_SHM_KEY takes 5, then refuses 0x10000 and still answers 5. Table sizes are cut to
// 16 bits and come back sign-extended, so 0x1FFFF reads as -1 and 0x8000 as -32768, while
// RLOPT_RECLOCKS refuses what exceeds 0xFFFF.
TEST(SegmentOptions, SetAndGet) {
  const rlCfgData saved = _rlCfgData;
  struct {
    int id;
    uintptr_t value;
    int rc;            // of the set
    uintptr_t back;    // what get answers afterwards
  } cases[] = {
      {RLOPT_CREATE_LOCKDIR, 1, 0, 1},
      {RLOPT_FLAG2, 7, 0, 7},
      {RLOPT_FLAG3, 0, 0, 0},
      {RLOPT_SHM_KEY, 5, 0, 5},
      {RLOPT_SHM_KEY, 0x10000, -1, 5},
      {RLOPT_LS_KEY, 0xFFFF, 0, 0xFFFF},
      {RLOPT_OPEN_ENTRIES, 0x1FFFF, 0, static_cast<uintptr_t>(-1)},
      {RLOPT_FHDR_ENTRIES, 100, 0, 100},
      {RLOPT_HASH_CHAINS, 0x8000, 0, static_cast<uintptr_t>(-32768)},
      {RLOPT_LOCK_ENTRIES, 9, 0, 9},
      {RLOPT_RECLOCKS, 0xFFFF, 0, 0xFFFF},
      {RLOPT_RECLOCKS, 0x10000, -1, 0xFFFF},
      {RLOPT_ATTACH_ADDR, 0x1c000000, 0, 0x1c000000},
      {RLOPT_TRACE, reinterpret_cast<uintptr_t>(stderr), 0, reinterpret_cast<uintptr_t>(stderr)},
  };
  for (const auto &c : cases) {
    rlockOption opt = {c.id, c.value};
    // Cleared so that an error left by an earlier row cannot satisfy the check below.
    rlockErr = 0;
    EXPECT_EQ(rlockSetOption(&opt), c.rc) << c.id << " " << c.value;
    if (c.rc) {
      EXPECT_EQ(rlockErr, RLERR_PARAM);
    }
    rlockOption get = {c.id, 0};
    EXPECT_EQ(rlockGetOption(&get), 0) << c.id;
    EXPECT_EQ(get.value, c.back) << c.id;
  }
  // A key option supplies only the low 16 bits under a fixed upper half: 5 becomes 0x73720005 and
  // 0xFFFF becomes 0x6c73ffff.
  EXPECT_EQ(_rlCfgData.shmKey, 0x73720005u);
  EXPECT_EQ(_rlCfgData.lsKey, 0x6c73ffffu);
  rlockOption both = {RLOPT_KEYS, 0x10};
  EXPECT_EQ(rlockSetOption(&both), 0);
  EXPECT_EQ(_rlCfgData.shmKey, 0x73720010u);
  EXPECT_EQ(_rlCfgData.lsKey, 0x6c730010u);
  // RLOPT_KEYS writes both keys at once and can only be set, not read back.
  EXPECT_EQ(rlockGetOption(&both), -1);
  rlockOption unknown = {99, 0};
  EXPECT_EQ(rlockSetOption(&unknown), -1);
  EXPECT_EQ(rlockErr, RLERR_PARAM);
  EXPECT_EQ(rlockGetOption(&unknown), -1);
  _rlCfgData = saved;
}

TEST(SegmentOptions, TablesOfNoSizeAreNotMade) {
  const rlCfgData saved = _rlCfgData;
  for (int id : {RLOPT_OPEN_ENTRIES, RLOPT_FHDR_ENTRIES, RLOPT_HASH_CHAINS, RLOPT_LOCK_ENTRIES}) {
    // Starting from the saved options each time leaves exactly one table with a bad size per
    // round.
    _rlCfgData = saved;
    rlockOption opt = {id, 0xFFFF};  // -1 entries
    // Setting accepts the size; it is the creation that refuses it, and it must do so without
    // leaving a segment or set behind.
    ASSERT_EQ(rlockSetOption(&opt), 0);
    EXPECT_EQ(rlockCreate(), -1) << id;
    EXPECT_EQ(rlockErr, RLERR_PARAM) << id;
    EXPECT_EQ(ipcsRows(), 0) << id;
  }
  _rlCfgData = saved;
}

// Codes inside the range that have no text of their own (5), the one past the last (27) and
// negative ones share the fallback text with the number in it.
TEST(SegmentErrors, Texts) {
  struct {
    int code;
    const char *text;
  } cases[] = {
      {0, "not an error"},
      {1, "system error"},
      {3, "unknown memory version"},
      {5, "unknown RLERR error (5)"},
      {13, "can't unlock table"},
      {20, "shared memory is corrupted"},
      {26, "no space available in record lock table"},
      {27, "unknown RLERR error (27)"},
      {-1, "unknown RLERR error (-1)"},
  };
  for (const auto &c : cases) EXPECT_STREQ(rlockEString(c.code), c.text) << c.code;
}

TEST(SegmentAttach, AttachAddressIsHonoured) {
  const rlCfgData saved = _rlCfgData;
  rlockOption opt = {RLOPT_ATTACH_ADDR, 0x1c000001};  // not on a segment boundary
  ASSERT_EQ(rlockSetOption(&opt), 0);
  EXPECT_EQ(rlockAttach(), -1);
  EXPECT_EQ(rlockErr, RLERR_ADDRESS);
  EXPECT_EQ(ipcsRows(), 0);  // the failed creation took its set and segment along
  opt.value = 0x1c000000;
  ASSERT_EQ(rlockSetOption(&opt), 0);
  ASSERT_EQ(rlockAttach(), 0);
  EXPECT_EQ(_holdmon.segAddr, reinterpret_cast<void *>(0x1c000000));
  EXPECT_EQ(rlockRemove(), 0);
  EXPECT_EQ(ipcsRows(), 0);
  _rlCfgData = saved;
}

TEST(SegmentAttach, SizesComeFromTheHeader) {
  // The child changes only its own copy of the options, and its tables outlive it because System V
  // segments stay until removed. This process still has the defaults (384 opens and so on), so the
  // small counts checked below can come only from the segment's header.
  ASSERT_EQ(inChild([] {
              for (auto [id, n] : {std::pair{RLOPT_OPEN_ENTRIES, 10}, {RLOPT_FHDR_ENTRIES, 8},
                                   {RLOPT_HASH_CHAINS, 5}, {RLOPT_LOCK_ENTRIES, 12},
                                   {RLOPT_RECLOCKS, 4}}) {
                rlockOption opt = {id, static_cast<uintptr_t>(n)};
                rlockSetOption(&opt);
              }
              return rlockAttach() == 0 ? 0 : 1;
            }),
            0);
  ASSERT_EQ(rlockAttach(), 0);
  EXPECT_EQ(_holdmon.nOpen, 10);
  EXPECT_EQ(_holdmon.nFHdr, 8);
  EXPECT_EQ(_holdmon.nHash, 5);
  EXPECT_EQ(_holdmon.nLock, 12);
  EXPECT_EQ(_holdmon.reclocks, 4);
  EXPECT_EQ(_rlNHashLocks, 5);
  // 18 + 200 + 128 + 10 + 240 = 596 bytes.
  EXPECT_EQ(_holdmon.segSize, 18u + 20 * 10 + 16 * 8 + 2 * 5 + 20 * 12);
  EXPECT_EQ(rlockRemove(), 0);
}

// Leaves tables made by a child and then damages their header.
void makeTablesAndPatch(const std::function<void(rlShmHdr *)> &patch) {
  // A child makes the tables so that this process is not attached yet and its next rlockAttach has
  // to read the patched header.
  ASSERT_EQ(inChild([] { return rlockAttach() == 0 ? 0 : 1; }), 0);
  // Size 0 without IPC_CREAT looks up the existing segment and never makes one.
  int id = shmget(static_cast<key_t>(RL_SHM_KEY), 0, 0600);
  ASSERT_GE(id, 0);
  auto *hdr = static_cast<rlShmHdr *>(shmat(id, nullptr, 0));
  ASSERT_NE(hdr, reinterpret_cast<void *>(-1));
  patch(hdr);
  shmdt(hdr);
}

// The patches start from the default layout of 22156 bytes. One lock entry more (513) would end at
// 22176, just 20 bytes too far, so the bound has to be exact. With -61 or 0 chains the computed
// total gets smaller and would still fit, so the counts need a check of their own.
TEST(SegmentAttach, DamagedHeadersAreRefused) {
  struct {
    const char *what;
    std::function<void(rlShmHdr *)> patch;
    int err;
  } cases[] = {
      {"version", [](rlShmHdr *h) { h->version = 2; }, RLERR_FORMAT},
      {"open table past the end", [](rlShmHdr *h) { h->nOpen = 30000; }, RLERR_CORRUPT},
      {"lock table past the end", [](rlShmHdr *h) { h->nLock = 513; }, RLERR_CORRUPT},
      {"negative size", [](rlShmHdr *h) { h->nHash = -61; }, RLERR_CORRUPT},
      {"no hash chains", [](rlShmHdr *h) { h->nHash = 0; }, RLERR_CORRUPT},
  };
  for (const auto &c : cases) {
    makeTablesAndPatch(c.patch);
    EXPECT_EQ(rlockAttach(), -1) << c.what;
    EXPECT_EQ(rlockErr, c.err) << c.what;
    EXPECT_EQ(_holdmon.segAddr, nullptr) << c.what;
    // Removal must work without an attachment and in spite of the bad header; it also clears the
    // way for the next case.
    EXPECT_EQ(rlockRemove(), 0) << c.what;
  }
}

TEST(SegmentAttach, LockSetWithoutItsSegment) {
  ASSERT_EQ(inChild([] { return rlockAttach() == 0 ? 0 : 1; }), 0);
  int id = shmget(static_cast<key_t>(RL_SHM_KEY), 0, 0600);
  // Takes away the segment alone, leaving the semaphore set. Attach must then report the failed
  // system call and not build a new segment under the old set.
  ASSERT_EQ(shmctl(id, IPC_RMID, nullptr), 0);
  EXPECT_EQ(rlockAttach(), -1);
  EXPECT_EQ(rlockErr, RLERR_SYSTEM);
  EXPECT_EQ(rlockRemove(), -1);  // the segment is gone, the set is removed
  EXPECT_EQ(ipcsRows(), 0);
}

// Whichever child comes first makes the tables, and the others must wait until they are complete:
// seeing 384 opens shows that a child did not read a half-filled header. Two `ipcs` rows
// afterwards show that only one segment and one set were made.
TEST(SegmentAttach, ProcessesStartingTogetherAllAttach) {
  constexpr int N = 6;
  pid_t kids[N];
  for (pid_t &k : kids) {
    k = fork();
    // _exit keeps the child from running on into the rest of the tests.
    if (k == 0) _exit(rlockAttach() == 0 && _holdmon.nOpen == 384 ? 0 : 1);
  }
  for (pid_t k : kids) {
    int status = 0;
    waitpid(k, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(ipcsRows(), 2);
  ASSERT_EQ(rlockAttach(), 0);
  EXPECT_EQ(rlockRemove(), 0);
}

// Entries of a session whose process has ended, and entries under this
// process's own pid made before it attached, are removed at attach; those of
// a live session stay.
TEST(SegmentAttach, AttachSweepsEntriesOfEndedSessions) {
  char tmpl[] = "/tmp/rlock-sweep.XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string file = std::string(tmpl) + "/f";
  close(open(file.c_str(), O_RDWR | O_CREAT, 0644));
  const pid_t parent = getpid();
  auto reg = [&](int32_t session) {
    int fd = open(file.c_str(), O_RDWR);
    int access = 2;
    return addOpen(fd, nullptr, session, 1, &access, dosMode(SH_DENY_NONE, AC_RDWR), 0,
                   file.c_str(), 0);
  };
  // Leaves three entries: two under the child's pid, which is dead once inChild returns, and one
  // under this process's pid, which has not attached yet. Status 1 means the attach failed, 2 a
  // registration.
  ASSERT_EQ(inChild([&] {
              if (rlockAttach() < 0) return 1;
              return reg(getpid()) >= 0 && reg(getpid()) >= 0 && reg(parent) >= 0 ? 0 : 2;
            }),
            0);
  auto used = [] {
    int n = 0;
    for (int i = 0; i < _holdmon.nOpen; i++) n += _holdmon.openTable[i].ofFHdrIndex != -1;
    return n;
  };
  heldChild live;
  // The live session's attach already removes the ended one's two entries.
  ASSERT_EQ(live.start([&] { return rlockAttach() == 0 && used() == 1 && reg(getpid()) >= 0; }),
            'y');
  ASSERT_EQ(rlockAttach(), 0);
  EXPECT_EQ(used(), 1);
  for (int i = 0; i < _holdmon.nOpen; i++) {
    if (_holdmon.openTable[i].ofFHdrIndex != -1) {
      EXPECT_EQ(_holdmon.openTable[i].ofSessId, live.pid);
    }
  }
  // The child has to stay alive until the checks are done, as its entry counts as live only while
  // its process runs.
  live.finish();
  EXPECT_EQ(rlockRemove(), 0);
  std::string cmd = std::string("rm -rf ") + tmpl;
  EXPECT_EQ(system(cmd.c_str()), 0);
}

}  // namespace

namespace {

// A missing file reads as an empty string, the same as an empty one.
std::string readAll(const std::string &path) {
  std::string out;
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return out;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

class LogFile : public RlTables {
 protected:
  std::string log;
  void SetUp() override {
    // The base comes first because path() needs its scratch directory.
    RlTables::SetUp();
    log = path("rlock.log");
    // rlLogFile points into `log`, so the string must not change while logging is on; TearDown
    // clears the pointer before the string goes.
    rlLogFile = log.c_str();
  }
  void TearDown() override {
    rlLogFile = nullptr;
    rlMaxLogSize = 800;
    RlTables::TearDown();
  }
};

TEST_F(LogFile, LinesCarryThePidAndStopAtTheLimit) {
  _rlLog("first %d\n", 1);
  EXPECT_EQ(_rlGetOFile(999), nullptr);  // logged as a bogus parameter
  const std::string pid = "Pid " + std::to_string(getpid()) + ": ";
  EXPECT_EQ(readAll(log), pid + "first 1\n" + pid + "_rlGetOFile: Bogus Param 999\n");
  struct stat st;
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
  // A limit equal to the present size already stops the writing.
  rlMaxLogSize = static_cast<long>(st.st_size);
  _rlLog("not written\n");
  EXPECT_EQ(readAll(log).size(), static_cast<size_t>(st.st_size));
  rlMaxLogSize = 100000;
  const std::string longText(2000, 'x');
  _rlLog("%s\n", longText.c_str());
  // The 2000 characters are cut: prefix and text together add 511 bytes.
  EXPECT_EQ(readAll(log).size(), static_cast<size_t>(st.st_size) + 511);
}

TEST_F(LogFile, PlantedLinkIsNotFollowed) {
  const std::string victim = path("victim");
  close(open(victim.c_str(), O_RDWR | O_CREAT, 0600));
  ASSERT_EQ(symlink(victim.c_str(), log.c_str()), 0);
  _rlLog("into the link\n");
  EXPECT_EQ(readAll(victim), "");
  struct stat st;
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  // The mode is checked too, because a chmod by path would pass through the link even if nothing
  // were written.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
