// Opens and DOS sharing between sessions, full tables and the session sweep.
#include <cstring>
#include <vector>

#include "rlfixture.h"

namespace {

// The DOS sharing matrix: row = the open already registered, column = the new
// open, index (access - 1) + 4 * deny mode. Groups of four columns per deny
// mode of the new open (none, read, write, both, compatibility), each group
// read, write, read/write, unused. 0 allowed, 1 refused, 2 allowed only for
// the same session with DOS process ids equal in bits 8-15.
const char *const MATRIX[20] = {
    "0000 1111 0000 1111 0000",  // read, deny none
    "0000 0000 1111 1111 1111",  // write, deny none
    "0000 1111 1111 1111 1111",  // read/write, deny none
    "0000 1111 0000 1111 0000",  // unused, deny none
    "1011 1111 1011 1111 1111",  // read, deny read
    "1011 1011 1111 1111 1111",  // write, deny read
    "1011 1111 1111 1111 1111",  // read/write, deny read
    "1011 1111 1011 1111 1111",  // unused, deny read
    "0110 1111 0111 1110 0110",  // read, deny write
    "0110 0110 1111 1111 1111",  // write, deny write
    "0110 1111 1111 1111 1111",  // read/write, deny write
    "0110 1111 0110 1111 0110",  // unused, deny write
    "1111 1111 1111 1111 1111",  // read, deny both
    "1111 1111 1111 1111 1111",  // write, deny both
    "1111 1111 1111 1111 1111",  // read/write, deny both
    "1111 1111 1111 1111 1111",  // unused, deny both
    "0110 1111 0110 1111 0220",  // read, compatibility
    "0110 1111 1111 1111 2222",  // write, compatibility
    "0110 1111 1111 1111 2222",  // read/write, compatibility
    "0110 1111 0110 1111 0220",  // unused, compatibility
};

char cell(int row, int col) { return MATRIX[row][col + col / 4]; }

// DOS sharing code of each deny mode.
constexpr int SHARING_OF_DENY[5] = {SH_DENY_NONE, SH_DENY_READ, SH_DENY_WRITE, SH_DENY_ALL,
                                    SH_COMPAT};

int modeOfIndex(int index) { return dosMode(SHARING_OF_DENY[index / 4], index % 4); }

class Sharing : public RlTables {
 protected:
  int fd = -1;
  int32_t me = 0, other = 0;
  void SetUp() override {
    RlTables::SetUp();
    fd = openFile("shared.dat");
    me = getpid();
    other = getppid();  // a live process: another session
  }
  void TearDown() override {
    close(fd);
    RlTables::TearDown();
  }
  int reg(int32_t session, int32_t dosPid, int mode, int deleteTrial = 0) {
    return registerOpen(fd, "shared.dat", session, dosPid, mode, 0, deleteTrial);
  }
};

TEST_F(Sharing, CompiledTableMatchesTheMatrix) {
  for (int r = 0; r < 20; r++)
    for (int c = 0; c < 20; c++) EXPECT_EQ(denyTable[r][c], cell(r, c) - '0') << r << "," << c;
}

TEST_F(Sharing, EveryCellOfTheMatrix) {
  struct {
    const char *what;
    int32_t session2;
    int32_t dosPid2;
    const char *allowedCells;  // cells that let the second open in
  } pairs[] = {
      {"other session", 0, 0x1201, "0"},
      {"same session, pids equal in bits 8-15", 1, 0x1202, "02"},
      {"same session, pids differ in bits 8-15", 1, 0x2201, "0"},
  };
  for (const auto &p : pairs) {
    for (int row = 0; row < 20; row++) {
      if (row % 4 == 3) continue;  // access part 3 is never formed
      for (int col = 0; col < 20; col++) {
        if (col % 4 == 3) continue;
        const int first = reg(me, 0x1201, modeOfIndex(row));
        ASSERT_GE(first, 0) << row;
        const int second = reg(p.session2 ? me : other, p.dosPid2, modeOfIndex(col));
        const bool allowed = strchr(p.allowedCells, cell(row, col)) != nullptr;
        EXPECT_EQ(second >= 0, allowed) << p.what << ": row " << row << " column " << col;
        if (second >= 0) {
          EXPECT_EQ(rmvOpen(second, 0), 0);
        } else {
          EXPECT_EQ(rlockErr, RLERR_INUSE);
        }
        EXPECT_EQ(rmvOpen(first, 0), 0);
        ASSERT_EQ(countUsedOpens(), 0);
        ASSERT_EQ(countUsedHeaders(), 0);
      }
    }
  }
}

TEST_F(Sharing, DenyWriteAgainstAnotherSession) {
  const int a = reg(me, 1, dosMode(SH_DENY_WRITE, AC_RDWR));
  ASSERT_GE(a, 0);
  const int read = reg(other, 1, dosMode(SH_DENY_NONE, AC_READ));
  EXPECT_GE(read, 0);
  EXPECT_EQ(reg(other, 1, dosMode(SH_DENY_NONE, AC_WRITE)), -1);
  EXPECT_EQ(rlockErr, RLERR_INUSE);
  // The newest open heads the file's list.
  const rlFileHdr &hdr = _holdmon.fhdrTable[_holdmon.openTable[a].ofFHdrIndex];
  EXPECT_EQ(hdr.fhOpenList, read);
  EXPECT_EQ(_holdmon.openTable[read].ofNext, a);
}

TEST_F(Sharing, DeleteTrialPassesCompatibilityOpensOfItsOwnProcessOnly) {
  ASSERT_GE(reg(me, 0x300, dosMode(SH_COMPAT, AC_RDWR)), 0);
  const int trial = reg(me, 0x300, dosMode(SH_DENY_ALL, AC_READ), 1);
  EXPECT_GE(trial, 0);
  ASSERT_EQ(rmvOpen(trial, 0), 0);
  EXPECT_EQ(reg(me, 0x301, dosMode(SH_DENY_ALL, AC_READ), 1), -1);  // another DOS process
  const int theirs = reg(other, 0x300, dosMode(SH_COMPAT, AC_READ));
  ASSERT_EQ(theirs, -1);  // compatibility opens of two sessions exclude each other
  ASSERT_EQ(_rlCleanupShm(me), 1);
  ASSERT_GE(reg(other, 0x300, dosMode(SH_DENY_NONE, AC_READ)), 0);
  EXPECT_EQ(reg(me, 0x300, dosMode(SH_DENY_ALL, AC_READ), 1), -1);
  // Without the trial flag even its own compatibility open refuses deny-both.
  ASSERT_EQ(_rlCleanupShm(other), 1);
  ASSERT_GE(reg(me, 0x300, dosMode(SH_COMPAT, AC_RDWR)), 0);
  EXPECT_EQ(reg(me, 0x300, dosMode(SH_DENY_ALL, AC_READ)), -1);
}

TEST_F(Sharing, UnusableCodes) {
  struct {
    int mode;
    int err;
  } cases[] = {
      {dosMode(5, AC_READ), RLERR_PARAM},         {dosMode(6, AC_READ), RLERR_PARAM},
      {dosMode(SH_DENY_NONE, 3), RLERR_PARAM},    {dosMode(SH_DENY_NONE, 14), RLERR_PARAM},
      {dosMode(SH_DENY_NONE, AC_NONE), RLERR_INUSE},
  };
  for (const auto &c : cases) {
    rlockErr = 0;
    EXPECT_EQ(reg(me, 1, c.mode), -1) << c.mode;
    EXPECT_EQ(rlockErr, c.err) << c.mode;
  }
  EXPECT_EQ(countUsedOpens(), 0);
  EXPECT_EQ(countUsedHeaders(), 0);
  EXPECT_EQ(freeOpens(), 384);
  int access = 0;
  EXPECT_EQ(addOpen(fd, nullptr, me, 1, &access, 0, 0, nullptr, 0), -1);
  EXPECT_EQ(rlockErr, RLERR_PARAM);
  EXPECT_EQ(addOpen(-1, nullptr, me, 1, &access, 0, 0, path("x").c_str(), 0), -1);
  EXPECT_EQ(rlockErr, RLERR_PARAM);
}

TEST_F(Sharing, FcbOpensTakeTheirAccessFromTheHostMode) {
  for (int hostMode : {0, 1, 2}) {
    int access = hostMode;
    const int i = addOpen(fd, nullptr, me, 1, &access, dosMode(SH_FCB, AC_READ), 0,
                          path("shared.dat").c_str(), 0);
    ASSERT_GE(i, 0) << hostMode;
    EXPECT_EQ(access, hostMode);
    EXPECT_EQ(_holdmon.openTable[i].ofAccMode, hostMode + 1);
    EXPECT_EQ(_holdmon.openTable[i].ofDenyMode, RL_DENY_COMPAT);
    EXPECT_EQ(rmvOpen(i, 0), 0);
  }
}

TEST_F(Sharing, FullOpenTableLeavesNothingHalfMade) {
  for (int i = 0; i < 384; i++) ASSERT_GE(reg(me, 1, dosMode(SH_DENY_NONE, AC_READ)), 0) << i;
  const int headers = countUsedHeaders();
  const int other = openFile("other.dat");
  EXPECT_EQ(registerOpen(other, "other.dat", me, 1, dosMode(SH_DENY_NONE, AC_READ)), -1);
  EXPECT_EQ(rlockErr, RLERR_FULL_OPEN);
  EXPECT_EQ(reg(me, 1, dosMode(SH_DENY_NONE, AC_READ)), -1);
  EXPECT_EQ(rlockErr, RLERR_FULL_OPEN);
  EXPECT_EQ(countUsedOpens(), 384);
  EXPECT_EQ(countUsedHeaders(), headers);
  EXPECT_EQ(*_holdmon.freeOpen, -1);
  EXPECT_EQ(_rlCleanupShm(me), 384);
  EXPECT_EQ(freeOpens(), 384);
  EXPECT_EQ(freeHeaders(), 256);
  close(other);
}

TEST_F(Sharing, FullHeaderTableLeavesNothingHalfMade) {
  std::vector<int> fds;
  for (int i = 0; i < 256; i++) {
    const std::string name = "f" + std::to_string(i);
    fds.push_back(openFile(name));
    ASSERT_GE(registerOpen(fds.back(), name, me, 1, dosMode(SH_DENY_NONE, AC_READ)), 0) << i;
  }
  const int extra = openFile("extra");
  EXPECT_EQ(registerOpen(extra, "extra", me, 1, dosMode(SH_DENY_NONE, AC_READ)), -1);
  EXPECT_EQ(rlockErr, RLERR_FULL_FHDR);
  EXPECT_EQ(countUsedOpens(), 256);
  EXPECT_EQ(freeOpens(), 384 - 256);
  // A file that already has a header still opens.
  EXPECT_GE(registerOpen(fds[7], "f7", other, 1, dosMode(SH_DENY_NONE, AC_READ)), 0);
  for (int f : fds) close(f);
  close(extra);
}

TEST_F(Sharing, SessionSweepRemovesOnlyThatSession) {
  const int second = openFile("second.dat");
  ASSERT_GE(reg(me, 1, dosMode(SH_DENY_NONE, AC_READ)), 0);
  ASSERT_GE(reg(me, 2, dosMode(SH_DENY_NONE, AC_RDWR)), 0);
  ASSERT_GE(registerOpen(second, "second.dat", me, 1, dosMode(SH_DENY_ALL, AC_RDWR)), 0);
  const int theirs = reg(other, 1, dosMode(SH_DENY_NONE, AC_READ));
  ASSERT_GE(theirs, 0);
  const int mine = reg(me, 3, dosMode(SH_DENY_NONE, AC_READ));
  ASSERT_GE(addLock(mine, 3, 0, 10, 0), 0);
  ASSERT_GE(addLock(theirs, 1, 20, 10, 0), 0);
  EXPECT_EQ(_rlCleanupShm(me), 4);
  EXPECT_EQ(countUsedOpens(), 1);
  EXPECT_EQ(countUsedHeaders(), 1);
  EXPECT_EQ(freeLocks(), 511);
  EXPECT_EQ(_holdmon.openTable[theirs].ofSessId, other);
  EXPECT_EQ(_rlCleanupShm(me), 0);
  // The survivor's lock still holds.
  const int again = reg(me, 1, dosMode(SH_DENY_NONE, AC_READ));
  EXPECT_EQ(addLock(again, 1, 25, 1, 0), -1);
  EXPECT_EQ(rlockErr, RLERR_INUSE);
  close(second);
}

TEST_F(Sharing, RemovingTheLastOpenFreesTheHeader) {
  const int a = reg(me, 1, dosMode(SH_DENY_NONE, AC_READ));
  const int b = reg(other, 1, dosMode(SH_DENY_NONE, AC_READ));
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  EXPECT_EQ(_holdmon.openTable[a].ofFHdrIndex, _holdmon.openTable[b].ofFHdrIndex);
  EXPECT_EQ(rmvOpen(a, 0), 0);
  EXPECT_EQ(countUsedHeaders(), 1);
  clearOFileDesc(b);
  EXPECT_EQ(_holdmon.openTable[b].ofFileDesc, -1);
  EXPECT_EQ(rmvOpen(b, 0), 0);
  EXPECT_EQ(countUsedHeaders(), 0);
  EXPECT_EQ(freeHeaders(), 256);
  for (int i = 0; i < 61; i++) EXPECT_EQ(_holdmon.hashTable[i], -1);
  EXPECT_EQ(rmvOpen(384, 0), -1);
  EXPECT_EQ(rlockErr, RLERR_PARAM);
}

}  // namespace
