// Open, create, extended open/create and close: answers of the table cases,
// sharing refusals that leave contents intact, print files and their command,
// unique and pipe files in the private temporary directory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "fsio_fixture.h"
#include "io/fs_print.h"
#include "io/vdesc_table.h"
#include "request/print_slots.h"
#include "request/site_features.h"
#include "rlock/rlock.h"

namespace {

// Adds a second session to the fixture. Its opens are entered in the shared tables under the
// parent's process id, so the server under test sees them as somebody else's.
class FsopenTest : public FsioFixture {
 protected:
  // Another session holds the file open with the DOS open mode byte; the
  // shared open's index.
  int other_session_open(const std::string &relative, int mode_byte) {
    std::string path = root + "/" + relative;
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    struct stat st;
    fstat(fd, &st);
    int access = O_RDONLY;
    // Kept for TearDown, because the host descriptor has to stay open for as long as the table
    // entry stands for it.
    other_fds.push_back(fd);
    return addOpen(fd, &st, getppid(), 7, &access, mode_byte, 0, path.c_str(), 0);
  }
  // A failed ASSERT leaves the test body at once, so the foreign opens are undone here. The
  // parent's table entries go before the base class takes down what it set up.
  void TearDown() override {
    for (int fd : other_fds) close(fd);
    _rlCleanupShm(getppid());
    FsioFixture::TearDown();
  }
  std::vector<int> other_fds;
};

TEST_F(FsopenTest, OpenReplyDescribesTheFile) {
  put_file("a.txt", "hello");
  client_reply r = open_file_req("\\A.TXT", dos_open_mode(SHARE_DENY_NONE, ACC_READ));
  ASSERT_EQ(r.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(r.hdr.xmitCode, QPX_XMIT_NEW);
  EXPECT_EQ(r.hdr.f_size, 5u);
  EXPECT_EQ(r.hdr.mode, 1);
  struct stat st;
  ASSERT_EQ(stat((root + "/a.txt").c_str(), &st), 0);
  // The reply has only 16 bits for the inode number, so a file with inode 0x12345 is reported as
  // 0x2345.
  EXPECT_EQ(r.hdr.inode, static_cast<uint16_t>(st.st_ino));
  EXPECT_EQ(open_file_req("\\MISSING.TXT", 0).hdr.res, RESP_FILE_NOT_FOUND);
}

TEST_F(FsopenTest, DirectoryNeedsTheDirectoryAttribute) {
  make_dir("sub");
  EXPECT_EQ(open_file_req("\\SUB", 0).hdr.res, RESP_ACCESS_DENIED);
  client_request r;
  r.req = REQ_NEW_OPEN;
  // 0x10 is the directory bit of the DOS attribute byte. The same open without it was refused
  // above, and the successful reply has mode 0 where a plain file has 1.
  r.attr = 0x10;
  r.drvNum = NAMES_DRIVE;
  r.text = "\\SUB";
  client_reply rep = client_call(r);
  EXPECT_EQ(rep.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(rep.hdr.mode, 0);
}

TEST_F(FsopenTest, CreateAnswers) {
  put_file("old.txt", "old contents");
  // The number of table entries is compared after the refusal: a create that fails must not leave
  // a descriptor behind.
  int entries = in_cache;
  // Mode 2 creates only a name that does not exist yet, while mode 0 further down empties an
  // existing file.
  EXPECT_EQ(create_req("\\OLD.TXT", 2).hdr.res, RESP_FILE_EXISTS);
  EXPECT_EQ(in_cache, entries);
  EXPECT_EQ(file_text("old.txt"), "old contents");
  EXPECT_EQ(create_req("\\W*.TXT", 0).hdr.res, RESP_FILE_NOT_FOUND);
  EXPECT_EQ(create_req("\\D.TXT", 0, 0x10).hdr.res, RESP_ACCESS_DENIED);
  client_reply r = create_req("\\OLD.TXT", 0);
  ASSERT_EQ(r.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(r.hdr.f_size, 0u);
  EXPECT_EQ(r.hdr.offset, 0u);
  EXPECT_EQ(file_text("old.txt"), "");
  EXPECT_EQ(create_req("\\NEW.TXT", 2).hdr.res, RESP_SUCCESS);
}

// The action's low four bits say what to do with an existing file (0 refuse, 1 open, 2 truncate),
// and 16 says to create a missing one. On success b_cnt tells what was done: 1 opened, 2 created,
// 3 truncated. For example, 18 is 16 + 2, so the existing E9.TXT is emptied and answers 3.
struct action_case {
  const char *name;
  bool exists;
  int action;
  uint8_t res;
  uint16_t b_cnt;
  const char *after;  // contents afterwards; nullptr: no file
};

TEST_F(FsopenTest, ExtendedOpenCreateActions) {
  // Each row uses a file name of its own, so no row depends on what an earlier one left. E2 and E3
  // differ only in the missing directory, which turns "file not found" into "path not found".
  const action_case cases[] = {
      {"E1.TXT", true, 1, RESP_SUCCESS, 1, "data"},
      {"E2.TXT", false, 1, RESP_FILE_NOT_FOUND, 0, nullptr},
      {"NODIR\\E3.TXT", false, 1, RESP_PATH_NOT_FOUND, 0, nullptr},
      {"E4.TXT", true, 2, RESP_SUCCESS, 3, ""},
      {"E5.TXT", false, 16, RESP_SUCCESS, 2, ""},
      {"E6.TXT", true, 16, RESP_FILE_EXISTS, 0, "data"},
      {"E7.TXT", true, 17, RESP_SUCCESS, 1, "data"},
      {"E8.TXT", false, 17, RESP_SUCCESS, 2, ""},
      {"E9.TXT", true, 18, RESP_SUCCESS, 3, ""},
      {"E10.TXT", true, 3, RESP_INVALID_FUNCTION, 0, "data"},
  };
  for (const action_case &c : cases) {
    std::string host = c.name;
    // Derives the host name from the DOS name: "NODIR\E3.TXT" becomes "nodir/e3.txt".
    for (char &ch : host) ch = ch == '\\' ? '/' : static_cast<char>(tolower(ch));
    if (c.exists) put_file(host, "data");
    client_reply r = opencreate_req(std::string("\\") + c.name,
                                    dos_open_mode(SHARE_DENY_NONE, ACC_RDWR), c.action);
    EXPECT_EQ(r.hdr.res, c.res) << c.name;
    // The count is compared only for successes, since a refused request has taken no action to
    // report.
    if (c.res == RESP_SUCCESS) {
      EXPECT_EQ(r.hdr.b_cnt, c.b_cnt) << c.name;
    }
    if (c.after == nullptr) {
      EXPECT_NE(access((root + "/" + host).c_str(), F_OK), 0) << c.name;
    } else {
      EXPECT_EQ(file_text(host), c.after) << c.name;
    }
  }
}

TEST_F(FsopenTest, TruncationRefusedByDenyWriteLeavesContents) {
  put_file("held.txt", "precious");
  // The other session reads and denies writing to everybody else. That conflicts with the
  // read-write opens below but not with the read-only one at the end.
  ASSERT_GE(other_session_open("held.txt", dos_open_mode(SHARE_DENY_WRITE, ACC_READ)), 0)
      << rlockEString(rlockErr);
  int entries = in_cache;
  EXPECT_EQ(opencreate_req("\\HELD.TXT", dos_open_mode(SHARE_DENY_NONE, ACC_RDWR), 2).hdr.res,
            RESP_SHARE_VIOLATION);
  // The result code alone would not show a truncation done before the sharing check, so the
  // contents are compared after each refusal.
  EXPECT_EQ(file_text("held.txt"), "precious");
  EXPECT_EQ(create_req("\\HELD.TXT", 0).hdr.res, RESP_SHARE_VIOLATION);
  EXPECT_EQ(file_text("held.txt"), "precious");
  EXPECT_EQ(in_cache, entries);
  // Reading beside the other session is allowed.
  EXPECT_EQ(open_file_req("\\HELD.TXT", dos_open_mode(SHARE_DENY_NONE, ACC_READ)).hdr.res,
            RESP_SUCCESS);
}

TEST_F(FsopenTest, OldCloseGrowsTheFileToTheGivenSize) {
  client_reply c = create_req("\\GROW.TXT", 0);
  ASSERT_EQ(c.hdr.res, RESP_SUCCESS);
  ASSERT_EQ(write_req(c.hdr.fdsc, "abc").hdr.res, RESP_SUCCESS);
  client_request r;
  r.req = REQ_OLD_CLOSE;
  r.fdsc = c.hdr.fdsc;
  r.inode = c.hdr.inode;
  // The file holds three bytes and the close asks for eight, so five zero bytes are added at the
  // end.
  r.f_size = 8;
  r.drvNum = NAMES_DRIVE;
  EXPECT_EQ(client_call(r).hdr.res, RESP_SUCCESS);
  // The explicit length is needed: without it the string would end at the first zero byte and hold
  // just "abc".
  EXPECT_EQ(file_text("grow.txt"), std::string("abc\0\0\0\0\0", 8));
  EXPECT_EQ(close_req(c.hdr.fdsc).hdr.res, RESP_FILDES_INVALID);  // closed
}

TEST_F(FsopenTest, FlushOnlyCloseKeepsTheDescriptor) {
  bridge_ver_flags |= QPX_FEAT_WIN4;
  put_file("k.txt", "k");
  client_reply o = open_file_req("\\K.TXT", dos_open_mode(SHARE_DENY_NONE, ACC_READ));
  ASSERT_EQ(o.hdr.res, RESP_SUCCESS);
  // The last argument selects the kind of close. With 2 the descriptor stays usable, as the read
  // after it shows.
  EXPECT_EQ(close_req(o.hdr.fdsc, REQ_NEW_CLOSE, "", 2).hdr.res, RESP_SUCCESS);
  EXPECT_EQ(read_req(o.hdr.fdsc, 1, nullptr).hdr.res, RESP_SUCCESS);
  // The value 9 is refused, yet the descriptor stays open: the plain close on the next line still
  // succeeds.
  EXPECT_EQ(close_req(o.hdr.fdsc, REQ_NEW_CLOSE, "", 9).hdr.res, RESP_FILDES_INVALID);
  EXPECT_EQ(close_req(o.hdr.fdsc).hdr.res, RESP_SUCCESS);
}

// Waits up to two seconds for the file to hold text.
std::string wait_for_file(const std::string &path) {
  for (int i = 0; i < 200; i++) {
    std::ifstream in(path);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A trailing newline marks the output as complete; anything shorter is read again 10 ms later.
    // Commands used with this helper must therefore end their output with a newline. After 200
    // tries the result is empty.
    if (!s.empty() && s.back() == '\n') return s;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return "";
}

TEST_F(FsopenTest, PrintFilesReachTheCommandAndAreLimitedToFive) {
  std::string script = scratch + "/capture.sh", out = scratch + "/printed";
  // The script copies the print data from its standard input and adds its first two arguments and
  // its PATH. The echo also supplies the newline that wait_for_file looks for.
  std::ofstream(script) << "#!/bin/sh\n{ cat; echo \" [$1 $2] PATH=$PATH\"; } > \"$3\"\n";
  chmod(script.c_str(), 0755);
  // %1 and %2 are filled in by the server, here with the code page names pc437 and 8859, as the
  // expected output shows. The output path is passed as a plain third argument.
  setenv("PRINTPROG", (script + " %1 %2 " + out).c_str(), 1);
  // The doubled and the trailing colon are empty entries, which a shell would take as the current
  // directory. The script must see /usr/bin:/bin.
  setenv("PRINTPATH", "/usr/bin::/bin:", 1);
  log_on(0x1000);
  int fds[5];
  for (int &fd : fds) {
    client_reply r = create_req("\\LPT1", 1);
    ASSERT_EQ(r.hdr.res, RESP_SUCCESS);
    fd = r.hdr.fdsc;
  }
  // Five print files are open at this point, so the sixth create is refused until one of them is
  // closed.
  EXPECT_EQ(create_req("\\LPT1", 1).hdr.res, RESP_TOO_MANY_FILES);
  ASSERT_EQ(write_req(fds[0], "page one").hdr.res, RESP_SUCCESS);
  // A command in the close's text is not run unless the setting allows it.
  EXPECT_EQ(close_req(fds[0], REQ_NEW_CLOSE, "touch " + scratch + "/guest").hdr.res, RESP_SUCCESS);
  EXPECT_EQ(wait_for_file(out), "page one [pc437 8859] PATH=/usr/bin:/bin\n");
  // Checked after the printed output has arrived. By then the print command has run, and the
  // guest's touch has not.
  EXPECT_NE(access((scratch + "/guest").c_str(), F_OK), 0);
  EXPECT_NE(log_text().find("guest print command \"touch"), std::string::npos);
  EXPECT_EQ(create_req("\\LPT1", 1).hdr.res, RESP_SUCCESS);  // the slot is free again
  // Allowed, it runs.
  setenv("QPX_GUEST_PRINTCMD", "on", 1);
  std::string guest_out = scratch + "/guest";
  // Nothing was written to this print file, so cat copies no bytes and the newline from echo is
  // the whole output. The environment is read at the time of the close, not once at the start.
  EXPECT_EQ(close_req(fds[1], REQ_NEW_CLOSE, "cat > " + guest_out + "; echo >> " + guest_out).hdr.res,
            RESP_SUCCESS);
  EXPECT_EQ(wait_for_file(guest_out), "\n");
  // The environment belongs to the whole process, so settings left here would reach the tests that
  // run later.
  unsetenv("QPX_GUEST_PRINTCMD");
  unsetenv("PRINTPROG");
  unsetenv("PRINTPATH");
}

TEST_F(FsopenTest, SessionEndPrintsOpenPrintFiles) {
  std::string out = scratch + "/at_end";
  // The shell group adds a newline after the data, as wait_for_file requires.
  setenv("PRINTPROG", ("{ cat; echo; } > " + out).c_str(), 1);
  client_reply r = create_req("\\LPT2", 1);
  ASSERT_EQ(r.hdr.res, RESP_SUCCESS);
  // The path is copied now because the table entry does not outlast the session end below.
  std::string spool = vfCache[r.hdr.fdsc].path;
  ASSERT_EQ(write_req(r.hdr.fdsc, "last page").hdr.res, RESP_SUCCESS);
  // The print file is still open here, so ending the session has to close it, run the print
  // command and remove the spool file.
  unlink_exiting();
  EXPECT_EQ(wait_for_file(out), "last page\n");
  EXPECT_NE(access(spool.c_str(), F_OK), 0);
  EXPECT_EQ(print_slot_index(r.hdr.fdsc), -1);
  unsetenv("PRINTPROG");
}

TEST(FsPrintPath, EmptyEntriesAreDropped) {
  struct row {
    const char *in;
    const char *out;
  };
  for (const row &c : {row{"/a:/b", "/a:/b"}, row{":/usr/bin:/bin", "/usr/bin:/bin"},
                       row{"/a::/b:", "/a:/b"}, row{"::", ""}, row{"", ""}}) {
    char out[64];
    clean_search_path(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
  }
  // Six bytes hold "/aa" and its terminator but not ":/bbbb" as well. An entry that does not fit
  // is left out whole; cutting it would leave "/aa:/" and put the root directory on the path.
  char small[6];
  clean_search_path("/aa:/bbbb", small, sizeof small);
  EXPECT_STREQ(small, "/aa");
}

TEST_F(FsopenTest, UniqueFileOfAReadOnlyDirectoryGoesToThePrivateDirectory) {
  make_dir("ro");
  std::string ro = root + "/ro";
  // A read-only mount stops the superuser too, which permission bits would not. Mounting needs the
  // privilege to do so.
  ASSERT_EQ(mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=16k"), 0);
  client_reply r = create_req("\\RO\\", CREATE_MODE_UNIQUE);
  ASSERT_EQ(r.hdr.res, RESP_SUCCESS);
  // The reply text ends with a terminator that t_cnt includes: "\RO\" and eight name characters
  // make 12, so t_cnt is 13.
  std::string dos(r.text.begin(), r.text.end() - 1);
  ASSERT_EQ(dos.substr(0, 4), "\\RO\\") << dos;
  EXPECT_EQ(r.hdr.t_cnt, dos.size() + 1);
  std::string name = dos.substr(4);
  EXPECT_EQ(name.size(), 8u);
  EXPECT_EQ(name.substr(0, 2), "00");
  ASSERT_EQ(write_req(r.hdr.fdsc, "tmp data").hdr.res, RESP_SUCCESS);
  EXPECT_EQ(close_req(r.hdr.fdsc).hdr.res, RESP_SUCCESS);
  // The guest opens the file by the name it was given, below \RO, although the file lies
  // elsewhere. The server has to find it again from that name.
  client_reply o = open_file_req(dos, dos_open_mode(SHARE_DENY_NONE, ACC_READ));
  ASSERT_EQ(o.hdr.res, RESP_SUCCESS);
  std::string back;
  read_req(o.hdr.fdsc, 100, &back);
  EXPECT_EQ(back, "tmp data");
  // The file lies in a directory of its own below QPX_TMP, not in QPX_TMP.
  EXPECT_NE(vfCache[o.hdr.fdsc].path, scratch + "/" + name);
  EXPECT_EQ(std::string(vfCache[o.hdr.fdsc].path).find(scratch + "/qpx."), 0u);
  close_req(o.hdr.fdsc);
  EXPECT_EQ(umount(ro.c_str()), 0);
}

TEST_F(FsopenTest, PipeFilesLiveInThePrivateDirectory) {
  client_reply c = create_req("\\%PIPE1.$$$", 0);
  ASSERT_EQ(c.hdr.res, RESP_SUCCESS);
  std::string path = vfCache[c.hdr.fdsc].path;
  EXPECT_EQ(path.find(scratch + "/qpx."), 0u) << path;
  // The session's process id replaces the $$$ extension, so process 4711 gets "%pipe1.4711" and
  // two sessions using the same DOS name do not meet.
  EXPECT_EQ(path.substr(path.rfind('/') + 1), "%pipe1." + std::to_string(getpid()));
  ASSERT_EQ(write_req(c.hdr.fdsc, "piped").hdr.res, RESP_SUCCESS);
  close_req(c.hdr.fdsc);
  client_reply o = open_file_req("\\%PIPE1.$$$", dos_open_mode(SHARE_DENY_NONE, ACC_READ));
  ASSERT_EQ(o.hdr.res, RESP_SUCCESS);
  std::string back;
  read_req(o.hdr.fdsc, 10, &back);
  EXPECT_EQ(back, "piped");
  close_req(o.hdr.fdsc);

  // A delete of the DOS name removes the session's pipe file.
  client_request del;
  del.req = REQ_QPX_DELETE;
  // The request text carries its own terminator, which has to be appended by hand because
  // std::string does not count one.
  del.text = std::string("\\%PIPE1.$$$") + '\0';
  del.pid = DOS_PID;
  del.drvNum = NAMES_DRIVE;
  EXPECT_EQ(client_call(del).hdr.res, RESP_SUCCESS);
  struct stat st;
  // lstat looks at the name itself, so even a dangling symbolic link left there would fail the
  // test.
  EXPECT_NE(lstat(path.c_str(), &st), 0) << path;
}

// The session's end takes the private directory with it, also with a pipe
// file closed in it and one still open.
TEST_F(FsopenTest, SessionEndRemovesThePrivateDirectory) {
  client_reply closed = create_req("\\%PIPE1.$$$", 0);
  ASSERT_EQ(closed.hdr.res, RESP_SUCCESS);
  std::string path = vfCache[closed.hdr.fdsc].path;
  std::string dir = path.substr(0, path.rfind('/'));
  close_req(closed.hdr.fdsc);
  // This one stays open on purpose. A directory can be removed only when it is empty, so both the
  // closed and the open file must be gone first.
  ASSERT_EQ(create_req("\\%PIPE2.$$$", 0).hdr.res, RESP_SUCCESS);
  unlink_exiting();
  struct stat st;
  EXPECT_NE(lstat(dir.c_str(), &st), 0) << dir;
}

}  // namespace
