// Server utilities: DOS date and time words, paths, attributes and their
// per-file record, error texts, the temporary directory and child processes.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <sched.h>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "monitor_standin.h"
#include "request/child_run.h"
#include "request/dos_attr.h"
#include "request/dos_datetime.h"
#include "request/print_slots.h"
#include "request/server_util.h"

namespace {

// The tm structure counts years from 1900 and months from 0, so March 1999 is stored as 99 and 2.
struct tm broken_down(int year, int month, int day, int hour = 0, int min = 0, int sec = 0) {
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_sec = sec;
  return t;
}

TEST(DosDateTime, PackedWords) {
  struct time_case {
    int h, m, s;
    uint16_t word;
  };
  // Hours start at bit 11, minutes at bit 5, and seconds are stored halved. 13:45:58 is 13 * 2048
  // + 45 * 32 + 29 = 0x6DBD. The halving drops odd seconds, so 0:00:01 gives 0 and 59 gives 29.
  const time_case times[] = {
      {13, 45, 58, 0x6DBD}, {0, 0, 0, 0}, {0, 0, 1, 0}, {23, 59, 59, 0xBF7D},
  };
  for (const time_case &c : times) {
    struct tm t = broken_down(2000, 1, 1, c.h, c.m, c.s);
    EXPECT_EQ(TmToDosTime(&t), c.word) << c.h << ":" << c.m << ":" << c.s;
  }
  struct date_case {
    int y, mo, d;
    uint16_t word;
  };
  // Years since 1980 start at bit 9 and months at bit 5. 1999-03-15 is 19 * 512 + 3 * 32 + 15 =
  // 0x266F. Seven bits of year end at 127, which is 2107.
  const date_case dates[] = {
      {1999, 3, 15, 0x266F}, {1980, 1, 1, 0x0021}, {2107, 12, 31, 0xFF9F},
      // Outside the years a DOS date holds: the nearest end of the range.
      {1979, 12, 31, 0x0021}, {1970, 6, 15, 0x0021}, {2108, 1, 1, 0xFF9F}, {2200, 7, 4, 0xFF9F},
  };
  for (const date_case &c : dates) {
    struct tm t = broken_down(c.y, c.mo, c.d);
    EXPECT_EQ(TmToDosDate(&t), c.word) << c.y << "-" << c.mo << "-" << c.d;
  }
}

TEST(MakeFullpath, FoldsDotsAndSlashes) {
  struct path_case {
    const char *name, *dir, *result;
  };
  // In the first row ".." removes b from /a/b, "." and the empty part between two slashes add
  // nothing, and x, y and z are appended. A ".." at the root stays there. An absolute name ignores
  // the directory, which may then be null.
  const path_case cases[] = {
      {"../x/./y//z", "/a/b", "/a/x/y/z"},
      {"..", "/", "/"},
      {"/", "/a/b", "/"},
      {"../../../..", "/a/b", "/"},
      {"/c/d/", "/a", "/c/d"},
      {"e", "/a/b/", "/a/b/e"},
      {".", "/a/b", "/a/b"},
      {"f/..", "/a", "/a"},
      {"/x/../y", nullptr, "/y"},
  };
  for (const path_case &c : cases)
    EXPECT_STREQ(make_fullpath(c.name, c.dir), c.result) << c.name << " in " << c.dir;
  // A name of PATH_MAX characters cannot fit together with its terminator, and the answer is null
  // rather than a shortened path.
  std::string huge(PATH_MAX, 'n');
  EXPECT_EQ(make_fullpath(huge.c_str(), "/a"), nullptr);
}

TEST(ErrnoText, NumberAndTextOrTheSpecialForms) {
  EXPECT_STREQ(errno_text(0), "(no error)");
  EXPECT_STREQ(errno_text(ENOENT), "[2/No such file or directory]");
  // The numbers in these texts are those of Linux; another host would need other strings.
  EXPECT_STREQ(errno_text(ENOTRECOVERABLE), "[131/State not recoverable]");
  EXPECT_STREQ(errno_text(EOWNERDEAD), "[130/Owner died]");
  EXPECT_STREQ(errno_text(ENAMETOOLONG), "[36/File name too long]");
  EXPECT_STREQ(errno_text(100000), "(unknown)");
  // Texts are cut after 30 characters.
  EXPECT_STREQ(errno_text(EADDRNOTAVAIL), "[99/Cannot assign requested addres]");
}

// What get_site_name answers on a host called node, asked in a child with a
// UTS namespace of its own; *skipped is set when the namespace is refused.
std::string site_name_of(const char *node, bool *skipped) {
  int fds[2];
  if (pipe(fds) != 0) return "";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The new name applies only in the child's own namespace, so the host keeps its name. Exit
    // status 2 is kept for a refusal here, and the parent turns it into *skipped.
    if (unshare(CLONE_NEWUTS) != 0 || sethostname(node, strlen(node)) != 0) _exit(2);
    const char *name = get_site_name();
    ssize_t n = write(fds[1], name, strlen(name));
    _exit(n == static_cast<ssize_t>(strlen(name)) ? 0 : 1);
  }
  // The parent must give up its write end before reading. Otherwise a child that writes nothing,
  // as for an empty site name, would leave the read waiting for ever instead of at end of file.
  close(fds[1]);
  char buf[64] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  *skipped = WIFEXITED(st) && WEXITSTATUS(st) == 2;
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

TEST(SiteName, NodeNameCutAtDotAndThirteenCharacters) {
  struct site_case {
    const char *node, *site;
  };
  // Whichever cut comes first decides: the dot after p in the third row lies beyond 13 characters
  // and no longer matters. A leading dot leaves an empty name.
  const site_case cases[] = {
      {"alpha.example", "alpha"},
      {"abcdefghijklmnopqrst", "abcdefghijklm"},
      {"abcdefghijklmnop.x", "abcdefghijklm"},
      {".hidden", ""},
  };
  for (const site_case &c : cases) {
    bool skipped = false;
    std::string site = site_name_of(c.node, &skipped);
    if (skipped) GTEST_SKIP() << "no UTS namespace for this user";
    EXPECT_EQ(site, c.site) << c.node;
  }
}

// A free slot has descriptor -1, so looking up -1 finds a free one by the same search from the
// top. With 7 in slots 1 and 3 and 9 in slot 4, descriptor 7 gives 3 and the highest free slot is
// 2.
TEST(PrintSlots, HighestHoldingSlotOrAFreeOne) {
  EXPECT_EQ(print_slot_index(-1), PRINT_SLOT_COUNT - 1);
  EXPECT_EQ(print_slot_index(7), -1);
  print_slots[1].desc = 7;
  print_slots[3].desc = 7;
  print_slots[4].desc = 9;
  EXPECT_EQ(print_slot_index(7), 3);
  EXPECT_EQ(print_slot_index(9), 4);
  EXPECT_EQ(print_slot_index(-1), 2);
  // The table is global, so it is handed back with every slot free.
  for (print_slot &p : print_slots) p.desc = -1;
}

TEST(GetOpenMax, IsTheHostLimit) { EXPECT_EQ(get_open_max(), sysconf(_SC_OPEN_MAX)); }

class Attributes : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fsreq-attr.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    // The list does not record which paths are directories, so both calls are tried and the one
    // that does not apply fails without effect.
    for (const std::string &p : made) {
      unlink(p.c_str());
      rmdir(p.c_str());
    }
    rmdir(dir.c_str());
  }
  std::string file(const char *name, mode_t mode) {
    std::string p = dir + "/" + name;
    FILE *f = fopen(p.c_str(), "w");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) fclose(f);
    // Set explicitly because the mode that fopen gives depends on the umask.
    chmod(p.c_str(), mode);
    made.push_back(p);
    return p;
  }
  std::string subdir(const char *name) {
    std::string p = dir + "/" + name;
    EXPECT_EQ(mkdir(p.c_str(), 0755), 0);
    made.push_back(p);
    return p;
  }
  uint8_t attr_of(const std::string &p) {
    struct stat st;
    EXPECT_EQ(stat(p.c_str(), &st), 0) << p;
    return dos_attributes(&st, p.c_str());
  }
  std::string dir;
  std::vector<std::string> made;
};

TEST_F(Attributes, FromModeNameAndKind) {
  // 0x23 is archive 0x20, hidden 0x02 for the leading dot and read-only 0x01 for the missing write
  // bit. Directories get 0x10 without archive, and "." and ".." are not hidden despite their dots.
  EXPECT_EQ(attr_of(file(".profile", 0444)), 0x23);
  EXPECT_EQ(attr_of(file("plain", 0644)), 0x20);
  EXPECT_EQ(attr_of(file("locked", 0400)), 0x21);
  EXPECT_EQ(attr_of(dir + "/."), 0x10);
  EXPECT_EQ(attr_of(dir + "/.."), 0x10);
  EXPECT_EQ(attr_of(subdir(".cache")), 0x12);
  EXPECT_EQ(attr_of(subdir("sub")), 0x10);
}

TEST_F(Attributes, ForeignFilesUseGroupOrOtherWriteBits) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to give files away";
  std::string other = file("other", 0646);
  // Once the file belongs to someone else, the owner's write bit no longer counts. That bit is set
  // in both modes tried here, yet the second gives read-only.
  ASSERT_EQ(chown(other.c_str(), 12345, 12345), 0);
  EXPECT_EQ(attr_of(other), 0x20);  // others may write
  chmod(other.c_str(), 0664);
  EXPECT_EQ(attr_of(other), 0x21);  // only owner and group may
}

TEST_F(Attributes, SpecialRecordKeepsHiddenAndSystemBits) {
  std::string p = file("sys", 0644);
  struct stat st;
  ASSERT_EQ(stat(p.c_str(), &st), 0);
  // The record is keyed by the device number, split into two 32-bit halves, and the low 32 bits of
  // the inode number.
  uint32_t lo = static_cast<uint32_t>(st.st_dev), hi = static_cast<uint32_t>(uint64_t(st.st_dev) >> 32);
  uint32_t ino = static_cast<uint32_t>(st.st_ino);

  EXPECT_EQ(get_spec_attr(lo, hi, ino), 0);
  // Of the bits passed, only system (0x04) is kept. Read-only and archive are not part of the
  // record.
  EXPECT_EQ(set_spec_attr(lo, hi, ino, 0x04 | 0x01 | 0x20), 1);
  EXPECT_EQ(get_spec_attr(lo, hi, ino), 0x04);
  EXPECT_EQ(attr_of(p), 0x04);  // no archive bit
  EXPECT_EQ(get_spec_attr(lo, hi + 1, ino), 0);  // other device
  // A second call replaces the record and does not add to it: the result is 0x02 and not 0x06.
  EXPECT_EQ(set_spec_attr(lo, hi, ino, 0x02), 1);
  EXPECT_EQ(get_spec_attr(lo, hi, ino), 0x02);
  EXPECT_EQ(set_spec_attr(lo, hi, ino, 0x20), 1);  // nothing special: record goes
  EXPECT_EQ(get_spec_attr(lo, hi, ino), 0);
  EXPECT_EQ(attr_of(p), 0x20);
  EXPECT_EQ(set_spec_attr(lo, hi, ino, 0x06), 1);
  remove_spec_attr(lo, hi, ino);
  EXPECT_EQ(get_spec_attr(lo, hi, ino), 0);
}

TEST(MkTmp, DirectoryFromTheSetting) {
  struct tmp_case {
    const char *setting;  // nullptr: unset
    const char *name;
    const char *result;
  };
  // Exactly one slash joins directory and name, whichever side brings it. An unset, empty or
  // nonexistent directory falls back to /tmp, and a null name gives the directory alone.
  const tmp_case cases[] = {
      {"/var/tmp/", "f", "/var/tmp/f"},
      {"/var/tmp", "/f", "/var/tmp/f"},
      {nullptr, "f", "/tmp/f"},
      {"", "f", "/tmp/f"},
      {"/no/such/directory", "f", "/tmp/f"},
      {"/var/tmp", nullptr, "/var/tmp"},
  };
  for (const tmp_case &c : cases) {
    if (c.setting != nullptr) setenv("QPX_TMP", c.setting, 1);
    else unsetenv("QPX_TMP");
    char buf[64];
    EXPECT_STREQ(mk_tmp("QPX_TMP", c.name, buf, sizeof buf), c.result)
        << (c.setting ? c.setting : "(unset)");
  }
  char small[8];
  setenv("QPX_TMP", "/var/tmp", 1);
  // The path /var/tmp/longname needs 18 bytes with its terminator and the buffer has 8. The answer
  // is null, not a cut path that would name another file.
  EXPECT_EQ(mk_tmp("QPX_TMP", "longname", small, sizeof small), nullptr);
  unsetenv("QPX_TMP");
}

int handler_calls;
void count_child_signal(int) { handler_calls++; }

TEST(RunCommand, StatusStreamsAndChildSignal) {
  // Installs a handler of its own to check that run_command puts the caller's handler back and
  // keeps its child's signal from reaching it.
  struct sigaction mine = {}, before;
  mine.sa_handler = count_child_signal;
  sigemptyset(&mine.sa_mask);
  ASSERT_EQ(sigaction(SIGCHLD, &mine, &before), 0);

  char sh[] = "sh", dash_c[] = "-c";
  char exit3[] = "exit 3";
  char *argv3[] = {sh, dash_c, exit3, nullptr};
  int st = run_command("sh", argv3);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 3);

  // Uses $$ so that the shell's own descriptors are looked at. Through /proc/self, readlink would
  // see its own output, which is the pipe of the command substitution.
  char on_null[] = "[ \"$(readlink /proc/$$/fd/1)\" = /dev/null ] && "
                   "[ \"$(readlink /proc/$$/fd/2)\" = /dev/null ] && [ ! -e /proc/$$/fd/5 ]";
  char *argv_null[] = {sh, dash_c, on_null, nullptr};
  // The copy made by dup2 has no close-on-exec flag, so it would pass into the program unless
  // run_command closes it.
  int keep = dup2(1, 5);  // an open descriptor the child must not inherit
  st = run_command("sh", argv_null);
  close(keep);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);

  char missing[] = "no-such-program-here";
  char *argv_missing[] = {missing, nullptr};
  st = run_command(missing, argv_missing);
  ASSERT_TRUE(WIFEXITED(st));
  // A program that cannot be started shows as exit status 255 of the child, so a caller cannot
  // tell it from a program that ends with 255 itself.
  EXPECT_EQ(WEXITSTATUS(st), 255);

  struct sigaction now;
  sigaction(SIGCHLD, nullptr, &now);
  EXPECT_EQ(now.sa_handler, count_child_signal);
  EXPECT_EQ(handler_calls, 0);  // the server's handler never saw its own children
  sigaction(SIGCHLD, &before, nullptr);
}

TEST(ForkWait, OtherChildrenGoToTheMonitor) {
  pid_t other = fork();
  // Ends at once and is not waited for here, so its status is still pending when fork_wait starts
  // waiting.
  if (other == 0) _exit(7);
  ASSERT_GT(other, 0);
  usleep(100000);  // let it end first

  int st = -1;
  // Returns 0 in the new child, as fork does, but in the parent only after that child has ended,
  // with its status in st.
  int pid = fork_wait(&st);
  if (pid == 0) {
    // Outlives the start of the parent's wait, so that the wait meets the other child first and
    // has to carry on past it.
    usleep(200000);
    _exit(4);
  }
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 4);
  bool told = false;
  // Waiting for a child uses up its status. Unless fork_wait passes a foreign one on, the monitor
  // would never learn that the process ended with 7.
  for (const standin_child &c : standin_child_exits())
    if (c.pid == other && WIFEXITED(c.status) && WEXITSTATUS(c.status) == 7) told = true;
  EXPECT_TRUE(told);
}

}  // namespace
