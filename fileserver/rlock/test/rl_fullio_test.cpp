// With RLOCK_FULL_IO_LOCK set, the file's semaphore stays held during I/O.
#include <ctime>
#include <sys/sem.h>

#include "rlfixture.h"

namespace {

class FullIoLock : public RlTables {
  void configure() override { setenv("RLOCK_FULL_IO_LOCK", "1", 1); }
};

TEST_F(FullIoLock, LockChangesWaitUntilTheIoEnds) {
  const int fd = openFile("data");
  const int reader = registerOpen(fd, "data", getpid(), 1, dosMode(SH_DENY_NONE, AC_READ));
  ASSERT_GE(reader, 0);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  // Forked before the I/O starts: a child inherits the parent's holdings.
  pid_t pid = fork();
  if (pid == 0) {
    close(go[1]);
    char c;
    if (read(go[0], &c, 1) != 1) _exit(2);
    const int o = registerOpen(fd, "data", getpid(), 2, dosMode(SH_DENY_NONE, AC_RDWR));
    _exit(o >= 0 && addLock(o, 2, 500, 1, 0) == 0 ? 0 : 1);
  }
  close(go[0]);
  ASSERT_EQ(ioStart(reader, 1, 0, 100), 0);
  EXPECT_EQ(_rlTestLocks(), 1);
  ASSERT_EQ(write(go[1], "g", 1), 1);
  close(go[1]);
  // Wait until the child sleeps on the file's semaphore (number 3).
  const int set = semget(static_cast<key_t>(RL_LS_KEY), 0, 0600);
  int waiting = 0;
  for (int i = 0; i < 500 && waiting == 0; i++) {
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    waiting = semctl(set, 2, GETNCNT);
  }
  EXPECT_EQ(waiting, 1);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);  // still waiting
  ioEnd();
  EXPECT_EQ(_rlTestLocks(), 0);
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(fd);
}

}  // namespace
