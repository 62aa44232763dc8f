// Terminal attributes, the standard descriptors and the display semaphore.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>

#include "catalogue_fix.h"
#include "core/mon_state.h"
#include "mon_fixture.h"
#include "terminal/crt_sem.h"
#include "terminal/tty_attrs.h"

namespace {
// Programs must define the fourth argument of semctl themselves; the system headers on Linux do
// not.
union semarg {
  int val;
  semid_ds *buf;
  unsigned short *array;
};

// A pseudo-terminal's two sides.
struct Pty {
  // The slave stays -1 when any step of the setup fails, which is what the tests assert on before
  // they use it.
  int master = -1, slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0) slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    close(slave);
    close(master);
  }
};

// Descriptors 0 and 1 replaced for one test, put back afterwards.
struct StdSwap {
  // The member initialisers run before the constructor body, so the original descriptors are
  // duplicated before dup2 replaces them.
  int saved0 = dup(0), saved1 = dup(1);
  StdSwap(int in, int out) {
    dup2(in, 0);
    dup2(out, 1);
  }
  ~StdSwap() {
    dup2(saved0, 0);
    dup2(saved1, 1);
    close(saved0);
    close(saved1);
  }
};

class TtyTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    use_built_catalogue();
    // init_tty_attrs() returns at once when the attributes were already read, so without this
    // reset a test would see the descriptor and attributes of the one before.
    tty_attrs = TtyAttrs();
  }
};

TEST_F(TtyTest, AttributesFromTheTerminalDescriptor) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  struct {
    const char *what;
    int in, out, want_fd;
  } cases[] = {{"standard input a terminal", pty.slave, pipefd[1], 0},
               {"input from a pipe, output a terminal", pipefd[0], pty.slave, 1}};
  for (const auto &c : cases) {
    tty_attrs = TtyAttrs();
    StdSwap swap(c.in, c.out);
    init_tty_attrs();
    EXPECT_TRUE(tty_attrs.read) << c.what;
    EXPECT_EQ(tty_attrs.fd, c.want_fd) << c.what;
  }
  close(pipefd[0]);
  close(pipefd[1]);
}

TEST_F(TtyTest, RestoreWritesTheSavedAttributesBack) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  StdSwap swap(pty.slave, pty.slave);
  init_tty_attrs();
  termios t;
  ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
  tcflag_t lflag = t.c_lflag;
  t.c_lflag &= ~tcflag_t(ECHO | ICANON);
  ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &t), 0);
  init_tty_attrs();  // once per process: the first attributes stay
  restore_tty_attrs();
  ASSERT_EQ(tcgetattr(pty.slave, &t), 0);
  // The saved termio holds 16-bit flags, so only the low half of the longer termios field can be
  // compared.
  EXPECT_EQ(t.c_lflag & 0xffff, lflag & 0xffff);
}

TEST_F(TtyTest, NoTerminalIsFatal) {
  int null = open("/dev/null", O_RDWR);
  StdSwap swap(null, null);
  EXPECT_EXIT(init_tty_attrs(), ::testing::ExitedWithCode(10), "Cannot initialise stdin/stdout");
  close(null);
}

TEST_F(TtyTest, ReopenStdio) {
  std::string path = home + "/console";
  write_file(path, "");
  // Run in a child because reopen_stdio() closes descriptors 0 to 2, which the test program itself
  // still needs.
  auto run = [&] {
    if (reopen_stdio(path.c_str()) != 0) _exit(2);
    struct stat want, st;
    stat(path.c_str(), &want);
    for (int fd = 0; fd <= 2; ++fd)
      if (fstat(fd, &st) != 0 || st.st_ino != want.st_ino) _exit(3);
    // A path that cannot be opened must give 1. The standard descriptors are closed by then, so
    // the result can leave only as the exit status.
    _exit(reopen_stdio((home + "/no/such").c_str()) == 1 ? 0 : 4);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

class CrtSemTest : public TtyTest {
 protected:
  void TearDown() override {
    // Semaphore sets outlive the process that made them, so a set left here would stay in the
    // system after the tests.
    crt_sem_remove();
    TtyTest::TearDown();
  }
  semid_ds stat_of(int id) {
    semid_ds ds{};
    semarg arg;
    arg.buf = &ds;
    EXPECT_EQ(semctl(id, 0, IPC_STAT, arg), 0);
    return ds;
  }
  void set_values(unsigned short mode, unsigned short request) {
    // SETALL takes one value for each semaphore in order: number 0 holds the mode, number 1 the
    // request.
    unsigned short v[2] = {mode, request};
    semarg arg;
    arg.array = v;
    ASSERT_EQ(semctl(crt_sem_id, 0, SETALL, arg), 0);
  }
};

TEST_F(CrtSemTest, CreatedExclusivelyAndPrivate) {
  crt_sem_create();
  ASSERT_GE(crt_sem_id, 0);
  semid_ds ds = stat_of(crt_sem_id);
  EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
  EXPECT_EQ(ds.sem_nsems, 2u);
  EXPECT_EQ(ds.sem_perm.__key, crt_sem_key(getpid()));
  // The key is the process number with the top bit set: 0x1234 gives 0x80001234.
  EXPECT_EQ(crt_sem_key(0x1234), key_t(0x80001234u));
}

TEST_F(CrtSemTest, StaleSetOfTheSameKeyIsFatal) {
  // The key comes from the creating process: a child meets a stale set of its own.
  std::string err = home + "/sem.err";
  pid_t child = fork();
  if (child == 0) {
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    // Status 3 means the stale set could not be made, which keeps a failed setup apart from the
    // expected fatal status 10.
    if (semget(crt_sem_key(getpid()), 2, IPC_CREAT | 0600) < 0) _exit(3);
    crt_sem_create();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // The child's set is still there after its exit. The parent finds it through the child's process
  // number; zero flags make semget look up an existing set without creating one.
  semctl(semget(crt_sem_key(child), 0, 0), 0, IPC_RMID);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 10);
  EXPECT_NE(read_file(err).find("Cannot create the display semaphore"), std::string::npos) << read_file(err);
}

TEST_F(CrtSemTest, AttachFindsTheMonitorsSet) {
  crt_sem_create();
  EXPECT_EQ(crt_sem_attach(getpid()), crt_sem_id);
  crt_sem_remove();
  EXPECT_EQ(crt_sem_id, -1);
  EXPECT_EQ(crt_sem_attach(getpid()), -1) << "removed";
}

TEST_F(CrtSemTest, AttachRefusesAForeignOrOpenSet) {
  crt_sem_create();
  semid_ds ds = stat_of(crt_sem_id);
  semarg arg;
  arg.buf = &ds;
  ds.sem_perm.mode = 0666;
  ASSERT_EQ(semctl(crt_sem_id, 0, IPC_SET, arg), 0);
  EXPECT_EQ(crt_sem_attach(getpid()), -1) << "open to others";
  // The mode goes back to private so that the foreign owner alone must cause the refusal. The
  // creator may still remove a set whose owner was changed, so TearDown works.
  ds.sem_perm.mode = 0600;
  ds.sem_perm.uid = geteuid() + 1;
  ASSERT_EQ(semctl(crt_sem_id, 0, IPC_SET, arg), 0);
  EXPECT_EQ(crt_sem_attach(getpid()), -1) << "owned by another user";
}

// A child that reports the first of SIGTRAP, 16 or SIGPIPE it receives, 0 when
// none arrives within the wait.
struct Listener {
  pid_t pid = -1;
  Listener() {
    sigset_t set, old;
    sigemptyset(&set);
    sigaddset(&set, SIGTRAP);
    sigaddset(&set, 16);
    sigaddset(&set, SIGPIPE);
    // Blocked before the fork so that the child inherits the mask: a signal sent before it reaches
    // sigtimedwait stays pending instead of killing it.
    sigprocmask(SIG_BLOCK, &set, &old);
    pid = fork();
    if (pid == 0) {
      timespec wait = {0, 400 * 1000 * 1000};
      int sig = sigtimedwait(&set, nullptr, &wait);
      _exit(sig > 0 ? sig : 0);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
  }
  // Call once for each listener. A second waitpid would find no child and leave status at 0, which
  // reads as "no signal".
  int result() {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// -1 means that the switch function was not called, which 0 and 1 could not tell apart from a real
// switch.
int switched = -1;
void record_switch(bool on) { switched = on ? 1 : 0; }

TEST_F(CrtSemTest, DisplayModeRequest) {
  crt_sem_create();
  void (*saved)(bool) = crt_charset_switch;
  crt_charset_switch = record_switch;
  struct {
    const char *what;
    unsigned short mode, request;
    int want_switch;
  } cases[] = {{"PC character set asked for", 1, 1, 1},
               {"normal set asked for", 0, 1, 0},
               {"no request: no switch", 1, 0, -1}};
  for (const auto &c : cases) {
    switched = -1;
    set_values(c.mode, c.request);
    // Fresh listeners for each case, since each one exits after its first signal.
    Listener keyterm, crt;
    mon.keyterm_pid = keyterm.pid;
    mon.display_pid = crt.pid;
    ch_display_mode(SIGTRAP);
    EXPECT_EQ(switched, c.want_switch) << c.what;
    EXPECT_EQ(keyterm.result(), SIGTRAP) << c.what;
    EXPECT_EQ(crt.result(), 16) << c.what;
  }
  crt_charset_switch = saved;
}

TEST_F(CrtSemTest, WithoutASetNothingIsSent) {
  Listener keyterm;
  mon.keyterm_pid = keyterm.pid;
  ch_display_mode(SIGTRAP);
  // No set was created, so nobody is signalled; the 0 comes after the listener's full 400 ms wait.
  EXPECT_EQ(keyterm.result(), 0);
}

TEST_F(TtyTest, LedChangesReachOnlyTheXDisplayProgram) {
  {
    // The block ends the first listener's use before the second part sets vispane_kind to 'v', the
    // only kind that is to receive SIGPIPE.
    Listener crt;
    mon.display_pid = crt.pid;
    fixup_leds();
    EXPECT_EQ(crt.result(), 0) << "crt shows the screen";
  }
  Listener vispane;
  mon.display_pid = vispane.pid;
  sess.vispane_kind = 'v';
  fixup_leds();
  EXPECT_EQ(vispane.result(), SIGPIPE);
}
}  // namespace
