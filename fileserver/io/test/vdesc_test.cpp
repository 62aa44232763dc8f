// Virtual descriptor table: swapping out and in under a small host limit,
// replaced files, FCB reuse, removal at session end, TIME_DATE and CONSOLE_READ.
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fsio_fixture.h"
#include "fsio_standin.h"
#include "io/vdesc_table.h"

namespace {

class VdescTest : public FsioFixture {};

std::string numbered(int i) { return "f" + std::to_string(i) + ".txt"; }
// Each file has its own letter and a slightly different length: number 11 is forty times 'l' and
// "11", 42 bytes. Data from the wrong file or position is therefore noticed.
std::string content_of(int i) { return std::string(40, static_cast<char>('a' + i)) + std::to_string(i); }

TEST_F(VdescTest, SwapOutAndInKeepPositionsUnderEightDescriptors) {
  // Twelve files and three presets compete for eight host descriptors, so at most five of the
  // files can be open on the host at a time.
  maxUDesc = 8;
  constexpr int FILES = 12;
  int fds[FILES];
  for (int i = 0; i < FILES; i++) {
    put_file(numbered(i), content_of(i));
    client_reply r = open_file_req("\\" + numbered(i), dos_open_mode(SHARE_DENY_NONE, ACC_READ));
    ASSERT_EQ(r.hdr.res, RESP_SUCCESS) << i;
    fds[i] = r.hdr.fdsc;
    EXPECT_LE(desc_used, maxUDesc);
  }
  // Every file read in two parts, interleaved, so that each one is swapped
  // out between its two reads.
  std::string part;
  for (int i = 0; i < FILES; i++) {
    // The first read differs in length from file to file, so each must come back with its own
    // position. File 11 reads 21 bytes here and the remaining 21 in the second loop.
    ASSERT_EQ(read_req(fds[i], 10 + i, &part).hdr.res, RESP_SUCCESS);
    EXPECT_EQ(part, content_of(i).substr(0, 10 + i));
  }
  for (int i = 0; i < FILES; i++) {
    client_reply r = read_req(fds[i], 100, &part);
    ASSERT_EQ(r.hdr.res, RESP_SUCCESS);
    EXPECT_EQ(part, content_of(i).substr(10 + i)) << i;
    EXPECT_EQ(r.hdr.offset, content_of(i).size());
    EXPECT_LE(desc_used, maxUDesc);
  }
  int swapped = 0;
  for (int i = 0; i < FILES; i++) swapped += (vfCache[fds[i]].flags & FF_SWAPPED) != 0;
  // With these numbers at least 12 + 3 - 8 = 7 files must be swapped out.
  EXPECT_GE(swapped, FILES + 3 - maxUDesc);  // the presets hold three
}

TEST_F(VdescTest, ReplacedFileAnswersInvalidDescriptor) {
  put_file("a.txt", "old");
  put_file("b.txt", "new");
  client_reply r = open_file_req("\\A.TXT", dos_open_mode(SHARE_DENY_NONE, ACC_READ));
  ASSERT_EQ(r.hdr.res, RESP_SUCCESS);
  // A successful swap-out returns the index it was given; -1 means the entry could not be swapped.
  ASSERT_EQ(swap_out(r.hdr.fdsc), r.hdr.fdsc);
  // The path now leads to a different file. Reopening by name would succeed, so the server has to
  // notice the change itself instead of returning the bytes of "new".
  ASSERT_EQ(rename((root + "/b.txt").c_str(), (root + "/a.txt").c_str()), 0);
  EXPECT_EQ(read_req(r.hdr.fdsc, 3, nullptr).hdr.res, RESP_FILDES_INVALID);
}

TEST_F(VdescTest, PresetAndLockedEntriesAreNotSwapped) {
  EXPECT_EQ(swap_out(0), -1);
  put_file("l.txt", "locked");
  client_reply r = open_file_req("\\L.TXT", dos_open_mode(SHARE_DENY_NONE, ACC_RDWR));
  ASSERT_EQ(r.hdr.res, RESP_SUCCESS);
  // A third argument of 0 locks and 1 unlocks the range. Once the lock is gone, the same entry can
  // be swapped out.
  ASSERT_EQ(lock_file(r.hdr.fdsc, DOS_PID, 0, 0, 4), 0);
  EXPECT_EQ(swap_out(r.hdr.fdsc), -1);
  // The search for a candidate has to pass over the locked entry as well, not just the swap
  // itself.
  EXPECT_NE(oldest_swappable(-1), r.hdr.fdsc);
  ASSERT_EQ(lock_file(r.hdr.fdsc, DOS_PID, 1, 0, 4), 0);
  EXPECT_EQ(swap_out(r.hdr.fdsc), r.hdr.fdsc);
}

TEST_F(VdescTest, FcbOpenOfTheSamePathIsReused) {
  put_file("fcb.dat", "x");
  std::string path = root + "/fcb.dat";
  int a = open_file(path.c_str(), O_RDWR, 7, DOS_PID, 4, 0);
  ASSERT_GE(a, 0);
  // The same path, mode and process get the existing entry back. A different process id gets an
  // entry of its own.
  EXPECT_EQ(open_file(path.c_str(), O_RDWR, 7, DOS_PID, 4, 0), a);
  EXPECT_NE(open_file(path.c_str(), O_RDWR, 7, DOS_PID + 1, 4, 0), a);
  EXPECT_TRUE(vfCache[a].flags & FF_REUSE);
  EXPECT_TRUE(vfCache[a].flags & FF_NOLOCK);
}

TEST_F(VdescTest, SessionEndRemovesOnlyFlaggedFiles) {
  put_file("keep.txt", "k");
  std::string keep = root + "/keep.txt";
  // A pseudo entry outside the shared tables, as the monitor's generated file.
  int fd = open(keep.c_str(), O_RDONLY);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  // This file has no removal flag and must survive the session end, while the unique file created
  // next must not.
  ASSERT_GE(add_file(fd, keep.c_str(), O_RDONLY, -1, &st, 1, 0), 0);
  client_reply tmp = create_req("\\", CREATE_MODE_UNIQUE);
  ASSERT_EQ(tmp.hdr.res, RESP_SUCCESS);
  // Drops the leading backslash and the terminator, which leaves the bare host name.
  std::string name(tmp.text.begin() + 1, tmp.text.end() - 1);  // "\00nnnnnn"
  ASSERT_EQ(access((root + "/" + name).c_str(), F_OK), 0) << name;
  // Compared as a difference, since earlier tests may already have raised the counter.
  int before = standin_cleanups();
  unlink_exiting();
  EXPECT_EQ(standin_cleanups(), before + 1);
  EXPECT_EQ(access(keep.c_str(), F_OK), 0);
  EXPECT_NE(access((root + "/" + name).c_str(), F_OK), 0);
}

TEST_F(VdescTest, SwapInDoesNotReopenAFileMadeReadOnlyForWriting) {
  // As an ordinary user: the superuser opens read-only files for writing.
  char dir[] = "/tmp/vdesc-ro.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  // mkdtemp makes the directory accessible to its owner only, but the child creates its file there
  // as another user.
  ASSERT_EQ(chmod(dir, 0777), 0);
  std::string path = std::string(dir) + "/ro.txt";
  int status = 0;
  // The privileges are dropped in a child because the test process could not get them back. The
  // child reports through its exit code, a different number for each step, and _exit keeps it out
  // of the parent's exit handlers.
  pid_t pid = fork();
  if (pid == 0) {
    // The group has to be changed first: after setuid the process may no longer change it.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(10);
    int fd = open(path.c_str(), O_RDWR | O_CREAT, 0644);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) _exit(11);
    int v = add_file(fd, path.c_str(), O_RDWR, -1, &st, DOS_PID, 0);
    if (v < 0 || swap_out(v) != v) _exit(12);
    if (chmod(path.c_str(), 0444) != 0) _exit(13);
    if (swap_in(v, 0) != -1) _exit(14);
    // The mode is checked as well: a swap-in must not make the file writable in order to open it.
    if (stat(path.c_str(), &st) != 0 || (st.st_mode & 07777) != 0444) _exit(15);
    _exit(0);
  }
  ASSERT_GT(pid, 0);
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  unlink(path.c_str());
  rmdir(dir);
}

TEST_F(VdescTest, ConsoleReadOfALineKeepsMaximumMinusOne) {
  put_file("line.txt", "abcdefg\r\nrest");
  client_reply o = open_file_req("\\LINE.TXT", dos_open_mode(SHARE_DENY_NONE, ACC_READ));
  ASSERT_EQ(o.hdr.res, RESP_SUCCESS);
  client_request r;
  r.req = REQ_CONSOLE_READ;
  r.fdsc = o.hdr.fdsc;
  r.mode = 10;
  // The maximum of 5 includes the carriage return, so four characters are kept and b_cnt is 4. The
  // rest of the line is consumed and dropped: the position is 9, after seven letters, CR and LF.
  r.b_cnt = 5;
  r.drvNum = NAMES_DRIVE;
  client_reply rep = client_call(r);
  ASSERT_EQ(rep.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(rep.hdr.b_cnt, 4);
  EXPECT_EQ(rep.hdr.t_cnt, 5);
  EXPECT_EQ(std::string(rep.text.begin(), rep.text.end()), "abcd\r");
  EXPECT_EQ(rep.hdr.offset, 9u);
  EXPECT_EQ(rep.hdr.attr, 0);  // not a terminal
  // One character, then function 11 answers without reading.
  r.mode = 1;
  rep = client_call(r);
  EXPECT_EQ(std::string(rep.text.begin(), rep.text.end()), "r");
  EXPECT_EQ(rep.hdr.offset, 10u);
  r.mode = 11;
  rep = client_call(r);
  // 255 says that input is ready. The position stays at 10, so nothing was read.
  EXPECT_EQ(rep.hdr.b_cnt, 255);
  EXPECT_EQ(rep.hdr.offset, 10u);
  r.fdsc = 99;
  EXPECT_EQ(client_call(r).hdr.res, RESP_FILDES_INVALID);
}

struct tz_case {
  const char *tz;
  long offset;  // seconds west of UTC
};

TEST_F(VdescTest, TimeDateFollowsTheTimeZone) {
  put_file("t.txt", "t");
  client_reply o = open_file_req("\\T.TXT", dos_open_mode(SHARE_DENY_NONE, ACC_RDWR));
  ASSERT_EQ(o.hdr.res, RESP_SUCCESS);
  const char *saved = getenv("TZ");
  // Copied because the setenv calls below may invalidate the pointer from getenv.
  std::string saved_tz = saved ? saved : "";
  constexpr time_t EPOCH_1980 = 315532800;
  for (const tz_case &c : {tz_case{"UTC0", 0}, tz_case{"EST5", 5 * 3600}}) {
    setenv("TZ", c.tz, 1);
    tzset();
    // 0x0021 is year 0, month 1, day 1: 1980-01-01. Local midnight in EST5 is 05:00 UTC, so the
    // result is 18000 seconds larger.
    EXPECT_EQ(DosToUnixTime(0x0021, 0), EPOCH_1980 + c.offset) << c.tz;
    // 2107-12-31 23:58:58, the last DOS time: past a 32-bit time_t, held at its end.
    const time_t last = DosToUnixTime((127 << 9) | (12 << 5) | 31, (23 << 11) | (58 << 5) | 29);
    if (sizeof(time_t) == 4) EXPECT_EQ(last, std::numeric_limits<time_t>::max()) << c.tz;
    else EXPECT_GT(last, EPOCH_1980) << c.tz;
    // 2000-03-01 12:34:56 local time, set and read back.
    const uint16_t date = (20 << 9) | (3 << 5) | 1, time = (12 << 11) | (34 << 5) | 28;
    client_request r;
    r.req = REQ_TIME_DATE;
    r.fdsc = o.hdr.fdsc;
    // A nonzero text count makes the request set the time; with 0, further down, the same request
    // reads it.
    r.t_cnt = 1;
    r.text = "x";
    r.date = date;
    r.time = time;
    r.drvNum = NAMES_DRIVE;
    ASSERT_EQ(client_call(r).hdr.res, RESP_SUCCESS);
    struct stat st;
    ASSERT_EQ(stat((root + "/t.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 951914096 + c.offset) << c.tz;
    r.t_cnt = 0;
    r.text.clear();
    client_reply got = client_call(r);
    EXPECT_EQ(got.hdr.xmitCode, QPX_XMIT_ACK);
    EXPECT_EQ(got.hdr.date, date);
    EXPECT_EQ(got.hdr.time, time);
  }
  if (saved) setenv("TZ", saved_tz.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST_F(VdescTest, RenamesDeletesAndProcessExitReachTheEntries) {
  put_file("n1.txt", "1");
  put_file("n2.txt", "2");
  client_reply a = open_file_req("\\N1.TXT", dos_open_mode(SHARE_DENY_NONE, ACC_READ));
  client_reply b = open_file_req("\\N2.TXT", dos_open_mode(SHARE_DENY_NONE, ACC_READ));
  ASSERT_EQ(a.hdr.res, RESP_SUCCESS);
  ASSERT_EQ(b.hdr.res, RESP_SUCCESS);
  changename((root + "/n1.txt").c_str(), (root + "/renamed.txt").c_str());
  EXPECT_EQ(std::string(vfCache[a.hdr.fdsc].path), root + "/renamed.txt");
  del_fname((root + "/n2.txt").c_str());
  // The cast matters where char is signed: there the byte would compare as -1 and not as 0xFF.
  EXPECT_EQ(static_cast<unsigned char>(vfCache[b.hdr.fdsc].path[0]), 0xFF);
  qpx_packet reply{};
  time_date(b.hdr.fdsc, 0, 0, 0, &reply);
  EXPECT_EQ(reply.res, RESP_INVALID_FUNCTION);  // the name is gone
  int entries = in_cache;
  close_pid_files(DOS_PID);
  // Both entries go, including the one whose name was already marked as deleted.
  EXPECT_EQ(in_cache, entries - 2);
  EXPECT_TRUE(vfCache[0].flags & FF_PRESET);  // presets stay
}

// The preset descriptors 0-2 read with DOS line ends.
TEST_F(VdescTest, PresetDescriptorReadsConvertText) {
  int saved = dup(0), p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(write(p[1], "a\nb\n", 4), 4);
  // With the last write end closed, the reader meets the end of the input after four bytes and
  // does not wait for more.
  close(p[1]);
  dup2(p[0], 0);
  close(p[0]);
  // The entry is set up again after descriptor 0 has been replaced by the pipe.
  vfPreset(0, 0, "/dev/tty");
  std::string data;
  client_reply r = read_req(0, 20, &data);
  // The real standard input is put back before the checks, so a failing check cannot leave the
  // pipe in its place.
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(r.hdr.res, RESP_SUCCESS);
  // Each newline becomes CR LF, so four host bytes reach the guest as six.
  EXPECT_EQ(data, "a\r\nb\r\n");
  EXPECT_EQ(r.hdr.offset, 4u);  // host bytes
}

}  // namespace
