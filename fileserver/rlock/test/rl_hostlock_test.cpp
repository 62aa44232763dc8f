// Host locks on a drive with host record locking, seen by an independent host
// program (rl_peer.py), including the split at 2^31 into the high lock file.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "rlfixture.h"

namespace {

// Runs the peer and answers the first line it prints.
std::string peerGetlk(const std::string &file, uint64_t start, uint64_t length) {
  std::string cmd = std::string("python3 ") + RL_PEER + " getlk '" + file + "' " +
                    std::to_string(start) + " " + std::to_string(length);
  FILE *p = popen(cmd.c_str(), "r");
  char line[128] = {};
  if (!p) return "";
  // An empty string stands for a peer that could not be started as well as for one that printed
  // nothing, so either case fails the caller's comparison instead of passing as "unlocked".
  if (!fgets(line, sizeof line, p)) line[0] = 0;
  pclose(p);
  line[strcspn(line, "\n")] = 0;
  return line;
}

// A peer that holds a write lock until it is finished.
struct peerHold {
  pid_t pid = -1;
  int in = -1;
  std::string answer;
  // Returns once the peer has written its answer or closed its output. A test that finds "held" in
  // answer can therefore rely on the lock being in place before it makes its own calls.
  peerHold(const std::string &file, uint64_t start, uint64_t length) {
    int down[2], up[2];
    if (pipe(down) < 0 || pipe(up) < 0) return;
    pid = fork();
    if (pid == 0) {
      dup2(down[0], 0);
      dup2(up[1], 1);
      // The child must drop its copy of down[1]: while it kept a write end open itself, its
      // standard input would never reach end of file.
      close(down[1]);
      close(up[0]);
      const std::string s = std::to_string(start), l = std::to_string(length);
      execlp("python3", "python3", RL_PEER, "hold", file.c_str(), s.c_str(), l.c_str(), nullptr);
      _exit(127);
    }
    close(down[0]);
    // Without this close the read below would block forever if the peer died before answering,
    // because the parent would still hold a write end of the pipe.
    close(up[1]);
    in = down[1];
    char buf[32] = {};
    ssize_t n = read(up[0], buf, sizeof buf - 1);
    close(up[0]);
    if (n > 0) answer.assign(buf, strcspn(buf, "\n"));
  }
  // Closing the pipe gives the peer end of file on its input. The wait then makes sure the process
  // is gone, and its host locks with it, so a test may take the same range right after the block.
  ~peerHold() {
    close(in);
    if (pid > 0) waitpid(pid, nullptr, 0);
  }
};

// Ranges (start, end) of this process's locks on an inode in /proc/locks.
std::vector<std::pair<std::string, std::string>> procLocks(ino_t inode) {
  // Read from the kernel's list because F_GETLK does not report locks of the calling process
  // itself.
  std::ifstream f("/proc/locks");
  std::vector<std::pair<std::string, std::string>> out;
  std::string line;
  const std::string pid = std::to_string(getpid());
  // The device field ends in a colon and the inode. Matching the colon too keeps inode 12 from
  // matching a field that ends in ":112".
  const std::string ino = ":" + std::to_string(inode);
  while (std::getline(f, line)) {
    std::istringstream in(line);
    // The ends stay strings because the kernel writes "EOF" for a lock without a last byte. A
    // waiting request has "->" in the place of kind and so is skipped.
    std::string id, kind, adv, rw, lpid, dev, start, end;
    in >> id >> kind >> adv >> rw >> lpid >> dev >> start >> end;
    if (kind == "POSIX" && lpid == pid && dev.size() > ino.size() &&
        dev.compare(dev.size() - ino.size(), ino.size(), ino) == 0)
      out.emplace_back(start, end);
  }
  return out;
}

using lockRanges = std::vector<std::pair<std::string, std::string>>;

// Answers 0 when the file does not exist, so a test has to rule out 0 before it trusts an empty
// procLocks result.
ino_t inodeOf(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

class HostLocks : public RlTables {
 protected:
  int fd = -1;
  int open_ = -1;  // deny none, read/write, on the host-lock drive
  std::string file;
  void configure() override {
    rlockOption opt = {RLOPT_CREATE_LOCKDIR, 1};
    rlockSetOption(&opt);
  }
  void SetUp() override {
    RlTables::SetUp();
    fd = openFile("real.dat");
    file = path("real.dat");
    open_ = registerOpen(fd, "real.dat", getpid(), 7, dosMode(SH_DENY_NONE, AC_RDWR), 1);
    ASSERT_GE(open_, 0);
  }
  void TearDown() override {
    close(fd);
    RlTables::TearDown();
  }
  // The high lock file is named after the low 32 bits of the real file's inode, in lower-case hex
  // without leading zeros: inode 0x10000ABCD gives "abcd".
  std::string hlf() const {
    char name[32];
    snprintf(name, sizeof name, "%lx", static_cast<unsigned long>(inodeOf(file) & 0xFFFFFFFF));
    return path(".lock_dos_high/") + name;
  }
  std::string self() const { return std::to_string(getpid()); }
};

TEST_F(HostLocks, PeerSeesTheSessionsLock) {
  ASSERT_EQ(addLock(open_, 7, 100, 10, 1), 0);
  // The lock covers bytes 100 to 109, so 105 lies inside and 110 is the first byte past it. The
  // answer gives type, holder, start and length.
  EXPECT_EQ(peerGetlk(file, 105, 1), "w " + self() + " 100 10");
  EXPECT_EQ(peerGetlk(file, 110, 1), "unlocked");
  ASSERT_EQ(rmvLock(open_, 7, 100, 10, 1), 0);
  EXPECT_EQ(peerGetlk(file, 105, 1), "unlocked");
}

TEST_F(HostLocks, PeersLockMakesTheDosLockFail) {
  {
    peerHold peer(file, 200, 10);
    ASSERT_EQ(peer.answer, "held");
    // 205 is within the peer's 200 to 209 and 210 is just behind it. A refusal by the host gives
    // RLERR_LOCKED, a conflict in the shared table RLERR_INUSE.
    EXPECT_EQ(addLock(open_, 7, 205, 1, 1), -1);
    EXPECT_EQ(rlockErr, RLERR_LOCKED);
    EXPECT_EQ(freeLocks(), 512);  // the shared table is unchanged
    EXPECT_EQ(addLock(open_, 7, 210, 1, 1), 0);
  }
  EXPECT_EQ(addLock(open_, 7, 205, 1, 1), 0);
}

// Host locks of one process merge and are cut by any unlock. If the refused request for 15 to 24
// were undone on the host, it would take bytes 15 to 19 away from the lock that is still held.
TEST_F(HostLocks, RefusedOverlapKeepsTheHostLockItOverlaps) {
  ASSERT_EQ(addLock(open_, 7, 10, 10, 1), 0);
  EXPECT_EQ(addLock(open_, 7, 15, 10, 1), -1);
  EXPECT_EQ(rlockErr, RLERR_INUSE);
  EXPECT_EQ(peerGetlk(file, 15, 1), "w " + self() + " 10 10");
}

TEST_F(HostLocks, RangeAcross2GIsSplitIntoTheHighLockFile) {
  FILE *trace = tmpfile();
  ASSERT_NE(trace, nullptr);
  // Tracing is on for this one call only; the pointer is cleared before the stream is closed so
  // that no later call writes to it.
  _rlCfgData.trace = trace;
  ASSERT_EQ(addLock(open_, 7, 0x7FFFFFF0u, 0x20, 1), 0);
  _rlCfgData.trace = nullptr;
  rewind(trace);
  std::string traced;
  for (char buf[256]; fgets(buf, sizeof buf, trace);) traced += buf;
  fclose(trace);
  EXPECT_NE(traced.find("_rlHostLock:Requested host lock (from 2147483632 for 32) split into:\n"
                        "\tLO wlock from 2147483632 (0x7ffffff0) for 16 (0x10)\n"
                        "\tHI wlock from 0 (0) for 16 (0x10)\n"),
            std::string::npos)
      << traced;
  EXPECT_EQ(procLocks(inodeOf(file)), (lockRanges{{"2147483632", "2147483647"}}));
  ASSERT_NE(inodeOf(hlf()), 0u);
  EXPECT_EQ(procLocks(inodeOf(hlf())), (lockRanges{{"0", "15"}}));
  // This stream stays open to the end of the test. Closing any descriptor of the high lock file
  // drops all POSIX locks the process has on it, which is also why procLocks is asked first.
  std::ifstream h(hlf());
  std::string content((std::istreambuf_iterator<char>(h)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "real.dat");
  std::ifstream s(path(".lock_dos_high/lock_sync"));
  std::string sync((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
  EXPECT_EQ(sync, "Lock synchronization file for 'high range' locks.");
  struct stat st;
  ASSERT_EQ(stat(path(".lock_dos_high").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01733u);

  ASSERT_EQ(rmvLock(open_, 7, 0x7FFFFFF0u, 0x20, 1), 0);
  EXPECT_TRUE(procLocks(inodeOf(file)).empty());
  EXPECT_EQ(access(hlf().c_str(), F_OK), -1);  // the last high lock took its file along
}

// From 0xFFFFFFF0 only 16 bytes remain up to the last 32-bit offset. Less 2^31 they become
// 0x7FFFFFF0 to 0x7FFFFFFF, that is 2147483632 to 2147483647.
TEST_F(HostLocks, RangePastTheEndIsClippedAndLiesWhollyInTheHighLockFile) {
  ASSERT_EQ(addLock(open_, 7, 0xFFFFFFF0u, 0x100, 1), 0);
  EXPECT_TRUE(procLocks(inodeOf(file)).empty());
  EXPECT_EQ(procLocks(inodeOf(hlf())), (lockRanges{{"2147483632", "2147483647"}}));
}

TEST_F(HostLocks, LowPartOfExactly2GReachesTheLastLowByte) {
  ASSERT_EQ(addLock(open_, 7, 0, 0x80000000u, 1), 0);
  // Just the type and the holder are compared, so the start and length the peer reports are left
  // open.
  for (uint64_t at : {0ull, 0x7FFFFFFEull, 0x7FFFFFFFull})
    EXPECT_EQ(peerGetlk(file, at, 1).substr(0, 2 + self().size()), "w " + self()) << at;
  EXPECT_EQ(peerGetlk(file, 0x80000000ull, 1), "unlocked");
  ASSERT_EQ(rmvLock(open_, 7, 0, 0x80000000u, 1), 0);
  EXPECT_EQ(peerGetlk(file, 0x7FFFFFFFull, 1), "unlocked");
}

TEST_F(HostLocks, WholeFileLockOfAnotherProgramRefusesHighLocks) {
  // Length 0 means up to the end of the file however large it grows. The peer has nothing in the
  // high lock file, so the refusal at 0x90000000 shows that the real file is consulted for high
  // ranges too.
  peerHold peer(file, 0, 0);
  ASSERT_EQ(peer.answer, "held");
  EXPECT_EQ(addLock(open_, 7, 0x90000000u, 4, 1), -1);
  EXPECT_EQ(rlockErr, RLERR_LOCKED);
  EXPECT_EQ(addLock(open_, 7, 0x100, 4, 1), -1);
  EXPECT_EQ(rlockErr, RLERR_LOCKED);
  EXPECT_EQ(freeLocks(), 512);
}

TEST_F(HostLocks, HighLockFileStaysWhileAnotherProgramLocksIt) {
  ASSERT_EQ(addLock(open_, 7, 0x80000000u, 4, 1), 0);
  {
    peerHold peer(hlf(), 0x10, 4);
    ASSERT_EQ(peer.answer, "held");
    // The peer's high lock refuses ours.
    EXPECT_EQ(addLock(open_, 7, 0x80000010u, 1, 1), -1);
    EXPECT_EQ(rlockErr, RLERR_SYSTEM);
    // Our last high lock goes, but the file must stay: were it unlinked, the next locker would
    // create a new inode and never meet the peer's lock on the old one.
    ASSERT_EQ(rmvLock(open_, 7, 0x80000000u, 4, 1), 0);
    EXPECT_EQ(access(hlf().c_str(), F_OK), 0);
  }
}

TEST_F(HostLocks, RestrictiveOpensHoldTheWholeFile) {
  const int other = openFile("other.dat");
  const std::string otherPath = path("other.dat");
  struct {
    int mode;
    std::string seen;  // by the peer at byte 1000
  } cases[] = {
      {dosMode(SH_DENY_WRITE, AC_RDWR), "w " + self() + " 0 0"},
      {dosMode(SH_DENY_ALL, AC_READ), "r " + self() + " 0 0"},
      {dosMode(SH_COMPAT, AC_WRITE), "w " + self() + " 0 0"},
      {dosMode(SH_DENY_READ, AC_RDWR), "unlocked"},
      {dosMode(SH_DENY_NONE, AC_RDWR), "unlocked"},
  };
  // Each open is removed before the next, so the modes cannot conflict with one another. A lock of
  // the whole file shows as start 0 and length 0.
  for (const auto &c : cases) {
    const int o = registerOpen(other, "other.dat", getpid(), 7, c.mode, 1);
    ASSERT_GE(o, 0) << c.mode;
    EXPECT_EQ(peerGetlk(otherPath, 1000, 1), c.seen) << c.mode;
    ASSERT_EQ(rmvOpen(o, 1), 0);
    EXPECT_EQ(peerGetlk(otherPath, 1000, 1), "unlocked") << c.mode;
  }
  {
    peerHold peer(otherPath, 5, 1);
    // One foreign byte is enough to refuse the whole-file lock, and the open reports it as
    // RLERR_INUSE.
    EXPECT_EQ(registerOpen(other, "other.dat", getpid(), 7, dosMode(SH_DENY_WRITE, AC_RDWR), 1),
              -1);
    EXPECT_EQ(rlockErr, RLERR_INUSE);
  }
  close(other);
}

TEST_F(HostLocks, PlantedLinksAreNotFollowed) {
  const std::string victim = path("victim");
  close(open(victim.c_str(), O_RDWR | O_CREAT, 0600));
  ASSERT_EQ(mkdir(path(".lock_dos_high").c_str(), 01733), 0);
  const std::string sync = path(".lock_dos_high/lock_sync");
  struct {
    std::string link;
  } cases[] = {{sync}, {hlf()}};
  // The link stands first in the place of the synchronization file, then of the high lock file.
  // The victim must get neither a lock nor a byte of content, and once the links are gone the same
  // lock succeeds.
  for (const auto &c : cases) {
    ASSERT_EQ(symlink(victim.c_str(), c.link.c_str()), 0) << c.link;
    EXPECT_EQ(addLock(open_, 7, 0x80000000u, 4, 1), -1) << c.link;
    EXPECT_EQ(rlockErr, RLERR_SYSTEM);
    EXPECT_TRUE(procLocks(inodeOf(victim)).empty());
    struct stat st;
    ASSERT_EQ(stat(victim.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0) << c.link;
    EXPECT_EQ(freeLocks(), 512);
    unlink(c.link.c_str());
  }
  EXPECT_EQ(addLock(open_, 7, 0x80000000u, 4, 1), 0);
}

TEST_F(HostLocks, WithoutTheDirectoryAndItsCreationHighLocksNeedNoHostLock) {
  // Cleared before the first high lock, while the directory does not exist yet.
  _rlCfgData.createLockDir = 0;
  ASSERT_EQ(addLock(open_, 7, 0x80000000u, 4, 1), 0);
  EXPECT_EQ(access(path(".lock_dos_high").c_str(), F_OK), -1);
  EXPECT_EQ(rmvLock(open_, 7, 0x80000000u, 4, 1), 0);
}

TEST_F(HostLocks, DirectHostLockCalls) {
  rlOpenFile *o = &_holdmon.openTable[open_];
  // _rlHostLock answers 1 for success and 0 for failure, unlike addLock with its 0 and -1.
  EXPECT_EQ(_rlHostLock(o, 0, 1, 7), 0);
  EXPECT_EQ(rlockErr, RLERR_PARAM);
  // A copy, so that the real table entry keeps its descriptor for the rest of the test.
  rlOpenFile closed = *o;
  closed.ofFileDesc = -1;
  EXPECT_EQ(_rlHostLock(&closed, 0, 1, RL_HL_WRITE), 0);
  EXPECT_EQ(rlockErr, RLERR_CORRUPT);  // EBADF
  EXPECT_EQ(_rlHostLock(&closed, 0, 1, RL_HL_UNLOCK), 1);
  const int hi = o->ofFHdrIndex;
  EXPECT_EQ(rlCheckHLFTable(hi, file.c_str()), 1);
  EXPECT_EQ(rlCheckHLFTable(hi, "/elsewhere/real.dat"), 0);
  EXPECT_EQ(rlCheckHLFTable(hi, path("other.dat").c_str()), 0);
  const int unused = hi + 1;
  EXPECT_EQ(setHLFEntry(unused, "relative/name", 1), 0);
  EXPECT_EQ(rlockErr, RLERR_PARAM);
  // The name is absolute this time, so it is the index that is refused.
  EXPECT_EQ(setHLFEntry(256, "/a/b", 1), 0);
  EXPECT_EQ(rlockErr, RLERR_PARAM);
}

}  // namespace
