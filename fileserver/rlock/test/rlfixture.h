// Fixture of the record-lock tests: fresh tables in the test's own IPC
// namespace, a scratch directory, and helpers for child processes.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "rlock/rlock.h"

// Runs `body` in a child process; its result is the child's exit status.
inline int inChild(const std::function<int()> &body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child that runs `body`, tells the parent, and then waits until the parent
// closes its pipe (or kills it).
struct heldChild {
  pid_t pid = -1;
  int toChild = -1;
  int fromChild = -1;

  // The byte the child reported after `body`: 'y' when body returned true.
  char start(const std::function<bool()> &body) {
    int down[2], up[2];
    if (pipe(down) < 0 || pipe(up) < 0) return 0;
    pid = fork();
    if (pid == 0) {
      close(down[1]);
      close(up[0]);
      char c = body() ? 'y' : 'n';
      if (write(up[1], &c, 1) != 1) _exit(2);
      while (read(down[0], &c, 1) > 0) {
      }
      _exit(0);
    }
    close(down[0]);
    close(up[1]);
    toChild = down[1];
    fromChild = up[0];
    char c = 0;
    if (read(fromChild, &c, 1) != 1) return 0;
    return c;
  }
  void finish() {
    if (pid <= 0) return;
    close(toChild);
    close(fromChild);
    waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~heldChild() { finish(); }
};

class RlTables : public ::testing::Test {
 protected:
  std::string dir;

  void SetUp() override {
    saved = _rlCfgData;
    char tmpl[] = "/tmp/rlock-test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    configure();
    ASSERT_EQ(rlockAttach(), 0) << rlockEString(rlockErr);
  }
  void TearDown() override {
    EXPECT_EQ(rlockRemove(), 0) << rlockEString(rlockErr);
    _rlCfgData = saved;
    std::string cmd = "rm -rf '" + dir + "'";
    EXPECT_EQ(system(cmd.c_str()), 0);
  }
  // Options to set before the tables are made.
  virtual void configure() {}

  // Creates the file (when missing) and opens it read/write.
  int openFile(const std::string &name) {
    std::string path = dir + "/" + name;
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    EXPECT_GE(fd, 0) << path;
    return fd;
  }
  std::string path(const std::string &name) const { return dir + "/" + name; }

  // Registers an open of `name`; modeByte as the DOS open gives it.
  int registerOpen(int fd, const std::string &name, int32_t session, int32_t dosPid,
                   int modeByte, int hostLock = 0, int deleteTrial = 0) {
    int access = 2;
    return addOpen(fd, nullptr, session, dosPid, &access, modeByte, deleteTrial,
                   path(name).c_str(), hostLock);
  }

  int countUsedOpens() const {
    int n = 0;
    for (int i = 0; i < _holdmon.nOpen; i++) n += _holdmon.openTable[i].ofFHdrIndex != -1;
    return n;
  }
  int countUsedHeaders() const {
    int n = 0;
    for (int i = 0; i < _holdmon.nFHdr; i++) n += _holdmon.fhdrTable[i].fhDevice != 0;
    return n;
  }
  // Length of a free list, following its next fields.
  template <typename Entry, typename Next>
  static int freeListLength(int head, const Entry *table, Next next) {
    int n = 0;
    for (int i = head; i != -1 && n < 40000; i = next(table[i])) n++;
    return n;
  }
  int freeOpens() const {
    return freeListLength(*_holdmon.freeOpen, _holdmon.openTable,
                          [](const rlOpenFile &e) { return e.ofNext; });
  }
  int freeHeaders() const {
    return freeListLength(*_holdmon.freeFHdr, _holdmon.fhdrTable,
                          [](const rlFileHdr &e) { return e.fhHashLink; });
  }
  int freeLocks() const {
    return freeListLength(*_holdmon.freeLock, _holdmon.lockTable,
                          [](const rlRecLock &e) { return e.rlNext; });
  }

 private:
  rlCfgData saved;
};

// DOS open mode byte: sharing code in bits 4-6, access code in bits 0-3.
constexpr int dosMode(int sharing, int access) { return sharing << 4 | access; }
enum : int { SH_COMPAT = 0, SH_DENY_ALL = 1, SH_DENY_WRITE = 2, SH_DENY_READ = 3, SH_DENY_NONE = 4, SH_FCB = 7 };
enum : int { AC_READ = 0, AC_WRITE = 1, AC_RDWR = 2, AC_NONE = 15 };
