// Start-up pieces: descriptor repair, directories, the open-file limit, the
// allocation services and the exit note.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <csignal>
#include <cstring>

#include "config/fs_hooks.h"
#include "config/services.h"
#include "core/mon_state.h"
#include "mon_fixture.h"
#include "printmsg.h"
#include "rlock/rlock.h"
#include "startup/session_locks.h"
#include "startup/startup.h"
#include "vxlenv.h"
#include "vxllog.h"

// Failing allocations answer null under the address sanitizer too.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {
using StartupTest = MonTest;

TEST_F(StartupTest, ClosedDescriptorsBecomeDevNull) {
  // A child does the closing, so the test program keeps its own stdout. The result comes back as
  // the exit code.
  pid_t child = fork();
  if (child == 0) {
    close(1);
    fix_std_descriptors();
    struct stat st, null;
    // Equal st_rdev values show that descriptor 1 is the null device itself. O_ACCMODE cuts the
    // other status flags away before the access mode is compared.
    bool ok = fstat(1, &st) == 0 && stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev &&
              (fcntl(1, F_GETFL) & O_ACCMODE) == O_RDWR;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(StartupTest, OpenFileLimitSetting) {
  // A null value stands for the unset variable. The remaining rows cover zero, text, a plain
  // number, one above the cap and a negative one.
  struct Case {
    const char *value;
    int wanted;
  } cases[] = {{nullptr, 126}, {"0", 126}, {"text", 126}, {"200", 200}, {"100000", MON_MAXOPEN_CAP}, {"-5", 126}};
  for (const Case &c : cases) {
    if (c.value)
      setenv("VEXAL_MAXOPEN", c.value, 1);
    else
      unsetenv("VEXAL_MAXOPEN");
    EXPECT_EQ(wanted_open_limit(), c.wanted) << (c.value ? c.value : "unset");
  }
  unsetenv("VEXAL_MAXOPEN");
}

TEST_F(StartupTest, RaiseOpenLimit) {
  // Lowering a hard limit cannot be undone without privileges, so the changes are confined to a
  // child.
  pid_t child = fork();
  if (child == 0) {
    // Without the right to raise a hard limit: soft limits below a high hard one.
    struct rlimit high = {1024, 4096};
    // Exit code 2 means that the surroundings do not permit these limits, which says nothing about
    // raise_open_limit.
    if (setrlimit(RLIMIT_NOFILE, &high) != 0) _exit(2);
    raise_open_limit();
    struct rlimit now;
    getrlimit(RLIMIT_NOFILE, &now);
    // 1024 is already above the wanted 126, so the limit stays and both globals take the larger
    // number.
    bool kept = now.rlim_cur == 1024 && maxUDesc == 1024 && vfCacheSize == 1024;
    struct rlimit low = {64, 4096};
    setrlimit(RLIMIT_NOFILE, &low);
    raise_open_limit();
    getrlimit(RLIMIT_NOFILE, &now);
    // 64 is below 126, so both limits are set to 126 and the hard one drops from 4096.
    bool raised = now.rlim_cur == 126 && now.rlim_max == 126 && maxUDesc == 126 && vfCacheSize == 126;
    // Codes 3 and 4 tell which of the two halves failed.
    _exit(!kept ? 3 : !raised ? 4 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(StartupTest, Directories) {
  std::string closed = home + "/closed";
  make_dirs(closed);
  // Mode 0 makes the access test fail for an ordinary user; the directory is used further down.
  chmod(closed.c_str(), 0);
  std::string stat_dir = home + "/static";
  make_dirs(stat_dir);
  setenv("VARVEXAL", var.c_str(), 1);
  setenv("STATICVEXAL", stat_dir.c_str(), 1);
  setup_directories();
  EXPECT_EQ(mon.varvexal, var);
  EXPECT_EQ(mon.staticvexal, stat_dir);
  // Set-id: the installed-files directory is not taken from the environment.
  mon.saved_euid = 0;
  mon.real_uid = 1000;
  setup_directories();
  EXPECT_EQ(mon.staticvexal, VEXAL_DEFAULT_STATICVEXAL);
  mon.saved_euid = mon.real_uid = getuid();
  if (getuid() != 0) {  // root passes every access test
    setenv("VARVEXAL", closed.c_str(), 1);
    setup_directories();
    EXPECT_EQ(mon.varvexal, VEXAL_DEFAULT_VARVEXAL);
  }
  // A missing path fails for root as well, so this part needs no condition on the user.
  setenv("VARVEXAL", (home + "/missing").c_str(), 1);
  setup_directories();
  EXPECT_EQ(mon.varvexal, VEXAL_DEFAULT_VARVEXAL);
  unsetenv("VARVEXAL");
  unsetenv("STATICVEXAL");
  // Gives the directory its permissions back, so that it can be entered and removed afterwards.
  chmod(closed.c_str(), 0755);
}

TEST_F(StartupTest, Foreground) {
  // Set explicitly, since the test program may itself have been started with SIGINT ignored.
  signal(SIGINT, SIG_DFL);
  EXPECT_EQ(check_foreground(), 1);
  struct sigaction sa;
  // check_foreground replaces the action for a moment, so the test makes sure that the old one is
  // back.
  sigaction(SIGINT, nullptr, &sa);
  EXPECT_EQ(sa.sa_handler, SIG_DFL);
  // The background case moves the process into a new group, which must not happen to the test
  // program.
  pid_t child = fork();
  if (child == 0) {
    signal(SIGINT, SIG_IGN);
    _exit(check_foreground() == 0 && getpgrp() == getpid() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(StartupTest, AllocationFailuresReportOnce) {
  std::string log = home + "/alloc.log";
  unlink(log.c_str());
  setenv("DOS_LOG", "1000:@alloc.log", 1);
  log_setup("DOS_LOG", "dos.log", 0, &logFile, &dbgEnable, nullptr, "dos");
  ASSERT_NE(logFile, nullptr);
  // No allocator can supply SIZE_MAX bytes, so the failure is certain.
  EXPECT_EQ(memoryAlloc(SIZE_MAX), nullptr);
  void *p = memoryAlloc(16);
  EXPECT_NE(p, nullptr);
  // After the failed enlargement the old block is still valid and owned by the test, which
  // therefore frees it below.
  EXPECT_EQ(morememoryAlloc(p, SIZE_MAX), nullptr);
  free(p);
  // Three calls with two different numbers: each must leave a note in the log, while the user
  // message may appear only once.
  noSpaceNotify(24);
  noSpaceNotify(24);
  noSpaceNotify(99);
  // The log is closed before it is read back.
  log_off();
  unsetenv("DOS_LOG");
  std::string text = read_file(log);
  EXPECT_NE(text.find("memoryAlloc"), std::string::npos);
  EXPECT_NE(text.find("morememoryAlloc"), std::string::npos);
  size_t first = text.find("msg_id=MALLOC_FAIL");
  EXPECT_NE(first, std::string::npos);
  // The second search starts behind the first hit. Two allocations failed, yet the message may be
  // there only once.
  EXPECT_EQ(text.find("msg_id=MALLOC_FAIL", first + 1), std::string::npos);
  // First and last occurrence at the same place mean that there is no second one.
  EXPECT_EQ(text.find("msg_id=NO_SPACE_OPEN_FILE"), text.rfind("msg_id=NO_SPACE_OPEN_FILE"));
  size_t notes = 0;
  for (size_t at = text.find("noSpaceNotify: No space"); at != std::string::npos;
       at = text.find("noSpaceNotify: No space", at + 1))
    ++notes;
  EXPECT_EQ(notes, 3u);
  EXPECT_EQ(getMyPid(), getpid());
}

TEST_F(StartupTest, ExitNote) {
  std::string note = home + "/note";
  unlink(note.c_str());
  std::string dosconfig = "EXIT_NOTE:" + note + ":";
  // mon.dosconfig is a plain pointer into the local string, which therefore has to outlive the
  // sovan_done call.
  mon.dosconfig = dosconfig.c_str();
  sovan_done();
  struct stat st;
  EXPECT_EQ(stat(note.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // From here a relative path would resolve inside home, so a note written for "relnote" would
  // turn up where the test looks.
  ASSERT_EQ(chdir(home.c_str()), 0);
  unlink((home + "/relnote").c_str());
  mon.dosconfig = "EXIT_NOTE:relnote:";
  sovan_done();
  EXPECT_NE(stat((home + "/relnote").c_str(), &st), 0);
  mon.dosconfig = nullptr;
}
}  // namespace

namespace {
TEST_F(StartupTest, WindowsLockResults) {
  // 2 and -6 lie just outside the known results on either side and must get the catch-all id.
  struct Case {
    int result;
    const char *id;
  } cases[] = {{1, nullptr},
               {0, "WIN_LOCKED"},
               {-1, "WIN_LOCKERR_DISALLOW"},
               {-3, "WIN_LOCKERR_DISALLOW"},
               {-4, "WIN_LOCKERR_FAIL"},
               {-5, "MEMORY_ERR"},
               {2, "WIN_LOCKERR_BAD"},
               {-6, "WIN_LOCKERR_BAD"}};
  for (const Case &c : cases) {
    const char *id = win_lock_message(c.result);
    // Null becomes an empty text on both sides, so the row for result 1 compares equal and a
    // mismatch prints readably.
    EXPECT_STREQ(id ? id : "", c.id ? c.id : "") << c.result;
  }
}

TEST_F(StartupTest, RecordLockOptions) {
  // One option is switched off and one on by name. VEXAL_AUTOCREATE_LOCKDIR is not set here, and
  // its expected 1 is the answer for an unset name.
  setenv("VEXAL_LMC_FCNTL", "off", 1);
  setenv("VEXAL_LMC_USE_LOCKDIR", "on", 1);
  set_rlock_options();
  struct Case {
    int id;
    uintptr_t value;
  } cases[] = {{RLOPT_CREATE_LOCKDIR, 1}, {RLOPT_FLAG2, 0}, {RLOPT_FLAG3, 1}, {RLOPT_ATTACH_ADDR, 0x1c000000}};
  for (const Case &c : cases) {
    // The value starts at 0, so an expected 1 must have been filled in by rlockGetOption.
    rlockOption o{c.id, 0};
    ASSERT_EQ(rlockGetOption(&o), 0);
    EXPECT_EQ(o.value, c.value) << c.id;
  }
  // set_rlock_options has attached the tables, and removing them keeps the test from leaving them
  // behind.
  EXPECT_EQ(rlockRemove(), 0);
  unsetenv("VEXAL_LMC_FCNTL");
  unsetenv("VEXAL_LMC_USE_LOCKDIR");
}
}  // namespace
