// Delete, rename, directories and seek through the protocol client.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dirs/fs_dirops.h"
#include "fsio_fixture.h"
#include "io/fs_tmpfile.h"
#include "io/vdesc_table.h"
#include "names/name_map.h"
#include "names/name_xlate.h"
#include "request/dos_attr.h"

namespace {

// Sends requests through the protocol client and checks the outcome on the host tree below root.
// Requests use upper-case DOS names, while the host files are made and looked up in lower case, so
// the tests also pass through the name translation.
class DiropsTest : public FsioFixture {
 protected:
  // Sends one request on the test drive. The terminating zero is added to the text explicitly,
  // because the string is sent by its length and may hold zeros of its own.
  client_reply call(uint8_t req, const std::string &text, uint8_t attr = 0, uint16_t mode = 0) {
    client_request r;
    r.req = req;
    r.text = text;
    r.text.push_back('\0');
    r.attr = attr;
    r.mode = mode;
    r.pid = DOS_PID;
    r.drvNum = NAMES_DRIVE;
    return client_call(r);
  }
  // Puts a zero byte between the two names; call adds the one after the second.
  client_reply rename(const std::string &from, const std::string &to, uint8_t req = REQ_RENAME) {
    return call(req, from + std::string(1, '\0') + to);
  }
  // Uses lstat, so a symbolic link counts as present even when its target is missing.
  bool exists(const std::string &relative) {
    struct stat st;
    return lstat((root + "/" + relative).c_str(), &st) == 0;
  }
};

TEST_F(DiropsTest, RenamePatternSubstitution) {
  struct {
    const char *source, *pattern, *result;
  } cases[] = {
      {"REPORT.TXT", "*.BAK", "REPORT.BAK"}, {"ABC", "X*.TXT", "XBC.TXT"},
      {"LETTER.DOC", "??X*.*", "LEXTER.DOC"}, {"AB", "ABCD.TXT", "ABCD.TXT"},
      {"A.TXT", "B.DOC", "B.DOC"},           {"DATA.TXT", "?????.*", "DATA.TXT"},
      {"NOTES.TXT", "??.*", "NO.TXT"},
  };
  for (const auto &c : cases) {
    char out[64];
    rename_pattern(c.source, c.pattern, out);
    EXPECT_STREQ(out, c.result) << c.source << " " << c.pattern;
  }
}

TEST_F(DiropsTest, WildcardDeleteWithAndWithoutHidden) {
  // The leading dot makes .x.tmp hidden to DOS, so the first wildcard delete must pass over it.
  for (const char *f : {"a.tmp", "b.tmp", ".x.tmp", "keep.txt"}) put_file(f, "x");
  client_reply rep = call(REQ_QPX_DELETE, "\\*.TMP");
  EXPECT_EQ(rep.hdr.res, RESP_SUCCESS);
  EXPECT_FALSE(exists("a.tmp"));
  EXPECT_FALSE(exists("b.tmp"));
  EXPECT_TRUE(exists(".x.tmp"));
  EXPECT_TRUE(exists("keep.txt"));
  // Asking for hidden files adds them to the match; .x.tmp is the only match left by now.
  EXPECT_EQ(call(REQ_QPX_DELETE, "\\*.TMP", DOS_ATTR_HIDDEN).hdr.res, RESP_SUCCESS);
  EXPECT_FALSE(exists(".x.tmp"));
  EXPECT_TRUE(exists("keep.txt"));
  // An existing directory without a match and a missing directory give different errors, and
  // clients can tell them apart.
  EXPECT_EQ(call(REQ_QPX_DELETE, "\\*.TMP").hdr.res, RESP_FILE_NOT_FOUND);
  EXPECT_EQ(call(REQ_QPX_DELETE, "\\NODIR\\*.TMP").hdr.res, RESP_PATH_NOT_FOUND);
  // The attribute asks for a volume label, so the request is refused even though the name matches
  // an ordinary file.
  EXPECT_EQ(call(REQ_QPX_DELETE, "\\KEEP.TXT", 8).hdr.res, RESP_ACCESS_DENIED) << "volume label";
  EXPECT_TRUE(exists("keep.txt"));
  EXPECT_EQ(call(REQ_QPX_DELETE, "\\KEEP.TXT").hdr.res, RESP_SUCCESS);
  EXPECT_FALSE(exists("keep.txt"));
}

TEST_F(DiropsTest, DeleteOfAFileOpenInAnotherSessionIsRefused) {
  std::string path = root + "/busy.dat";
  put_file("busy.dat", "data");
  // The pipes set the order: the child reports on ready that the file is open, and holds it open
  // until a byte arrives on done.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another session: its own process id registers the open.
    int v = open_file(path.c_str(), O_RDONLY, 4, 1, REQ_NEW_OPEN, 0);
    // A failed open is reported as "n", so the parent stops at its assertion instead of testing
    // against a file nobody holds.
    char c = v >= 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(done[0], &c, 1) != 1) _exit(3);
    if (v >= 0) close_file(v, 0);
    // _exit keeps the child from running the test framework's own exit work; the codes 2 and 3
    // tell a failed write from a failed read.
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  EXPECT_EQ(call(REQ_QPX_DELETE, "\\BUSY.DAT").hdr.res, RESP_SHARE_VIOLATION);
  EXPECT_TRUE(exists("busy.dat"));
  EXPECT_EQ(rename("\\BUSY.DAT", "\\MOVED.DAT").hdr.res, RESP_SHARE_VIOLATION);
  EXPECT_TRUE(exists("busy.dat"));
  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  // Waiting for the child makes sure its close is complete before the delete that must now
  // succeed.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(call(REQ_QPX_DELETE, "\\BUSY.DAT").hdr.res, RESP_SUCCESS);
  EXPECT_FALSE(exists("busy.dat"));
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(DiropsTest, RenameFilesPatternsAndDirectories) {
  // Each file contains its own original name, so after a rename the contents show which source
  // ended up where.
  for (const char *f : {"one.txt", "two.txt", "other.doc"}) put_file(f, f);
  EXPECT_EQ(rename("\\*.TXT", "\\*.BAK").hdr.res, RESP_SUCCESS);
  EXPECT_TRUE(exists("one.bak"));
  EXPECT_TRUE(exists("two.bak"));
  EXPECT_FALSE(exists("one.txt"));
  EXPECT_EQ(file_text("one.bak"), "one.txt");
  EXPECT_TRUE(exists("other.doc"));
  // REQ_RENAME_NEW takes no wildcards, although the same pattern pair in the other direction
  // worked with REQ_RENAME above.
  EXPECT_EQ(rename("\\*.BAK", "\\*.TXT", REQ_RENAME_NEW).hdr.res, RESP_PATH_NOT_FOUND);
  EXPECT_EQ(rename("\\*.XYZ", "\\*.BAK").hdr.res, RESP_FILE_NOT_FOUND);

  // Onto an existing name: refused, and both files keep their contents.
  EXPECT_EQ(rename("\\ONE.BAK", "\\OTHER.DOC").hdr.res, RESP_ACCESS_DENIED);
  EXPECT_EQ(file_text("one.bak"), "one.txt");
  EXPECT_EQ(file_text("other.doc"), "other.doc");
  // Two sources onto one target.
  EXPECT_EQ(rename("\\*.BAK", "\\SAME.BAK").hdr.res, RESP_ACCESS_DENIED);
  EXPECT_TRUE(exists("one.bak"));

  make_dir("folder");
  // REQ_RENAME looks for files only and does not find the directory; REQ_RENAME_NEW renames it.
  EXPECT_EQ(rename("\\FOLDER", "\\FOLDER2").hdr.res, RESP_FILE_NOT_FOUND);
  EXPECT_EQ(rename("\\FOLDER", "\\FOLDER2", REQ_RENAME_NEW).hdr.res, RESP_SUCCESS);
  EXPECT_TRUE(exists("folder2"));
  EXPECT_EQ(rename("\\ONE.BAK", "\\NODIR\\X").hdr.res, RESP_PATH_NOT_FOUND);
}

// Calls rename_file directly: 2 is its result for a target that exists. The host's plain rename
// would silently replace b.
TEST_F(DiropsTest, RenameNeverReplacesAnExistingName) {
  put_file("a", "A");
  put_file("b", "B");
  std::string a = root + "/a", b = root + "/b";
  EXPECT_EQ(rename_file(a.c_str(), b.c_str()), 2);
  EXPECT_EQ(file_text("a"), "A");
  EXPECT_EQ(file_text("b"), "B");
}

TEST_F(DiropsTest, RenameAcrossFileSystems) {
  std::string other = scratch + "/tmpfs";
  ASSERT_EQ(mkdir(other.c_str(), 0755), 0);
  // A separate file system makes the host's rename fail, so the contents have to be copied and the
  // source removed. Mounting needs super-user rights.
  ASSERT_EQ(mount("tmpfs", other.c_str(), "tmpfs", 0, "size=1m"), 0) << strerror(errno);
  put_file("moving.txt", "contents");
  // The link makes the other file system reachable below the drive as \MNT.
  ASSERT_EQ(symlink(other.c_str(), (root + "/mnt").c_str()), 0);
  EXPECT_EQ(rename("\\MOVING.TXT", "\\MNT\\MOVED.TXT").hdr.res, RESP_SUCCESS);
  EXPECT_FALSE(exists("moving.txt"));
  EXPECT_EQ(file_text("mnt/moved.txt"), "contents");
  // The copy never overwrites either.
  put_file("second.txt", "second");
  EXPECT_EQ(rename_file((root + "/second.txt").c_str(), (other + "/moved.txt").c_str()), 2);
  EXPECT_EQ(file_text("mnt/moved.txt"), "contents");
  EXPECT_EQ(file_text("second.txt"), "second");
  // Unmounting fails while a file there is open, so this also shows that the copy closed its
  // descriptors.
  EXPECT_EQ(umount(other.c_str()), 0);
}

TEST_F(DiropsTest, MkdirAndRmdirWithTheMappingDirectory) {
  // Selects linked mapping before the first request; in this style a new directory gets its own
  // .mappedfiles.
  use_drive(STANDIN_DRIVE_MAP_WIN95);
  ASSERT_EQ(map_style(), MAP_LINKED);
  EXPECT_EQ(call(REQ_MKDIR, "\\NEW").hdr.res, RESP_SUCCESS);
  EXPECT_TRUE(exists("new/.mappedfiles"));
  EXPECT_EQ(call(REQ_MKDIR, "\\NEW").hdr.res, RESP_ACCESS_DENIED);
  // Files inside the mapping directory belong to the server, so rmdir must clear them and not
  // treat the directory as full.
  put_file("new/.mappedfiles/link", "x");
  EXPECT_EQ(call(REQ_RMDIR, "\\NEW").hdr.res, RESP_SUCCESS);
  EXPECT_FALSE(exists("new"));

  // A ".mappedfiles" that is a link: the link goes, its target stays.
  make_dir("victim");
  put_file("victim/precious", "keep");
  make_dir("d");
  // Clearing the mapping directory must not follow this link, or it would delete the files of
  // victim.
  ASSERT_EQ(symlink((root + "/victim").c_str(), (root + "/d/.mappedfiles").c_str()), 0);
  EXPECT_EQ(call(REQ_RMDIR, "\\D").hdr.res, RESP_SUCCESS);
  EXPECT_FALSE(exists("d"));
  EXPECT_EQ(file_text("victim/precious"), "keep");

  make_dir("full");
  // An ordinary file, unlike mapping entries, makes the directory count as full.
  put_file("full/f", "x");
  EXPECT_EQ(call(REQ_RMDIR, "\\FULL").hdr.res, RESP_ACCESS_DENIED);
  EXPECT_EQ(call(REQ_RMDIR, "\\NONE").hdr.res, RESP_PATH_NOT_FOUND);
  EXPECT_EQ(call(REQ_RMDIR, "\\").hdr.res, RESP_ACCESS_DENIED);
}

// Names to be made through a wildcard: in a directory part PATH_NOT_FOUND,
// in the last component of a create FILE_NOT_FOUND; nothing lands in, or is
// truncated in, the entries that the wildcard would have matched.
TEST_F(DiropsTest, WildcardsInNamesToBeMadeAreRefused) {
  put_file("a.txt", "keep a");
  make_dir("alpha");
  put_file("alpha/f.txt", "keep f");
  make_dir("beta");
  // Lists every entry below root, directories with a slash and files with their contents, as in
  // "a.txt=keep a". A truncated file thus shows up as clearly as a new or missing name.
  auto tree = [&] {
    std::string out;
    for (const auto &e : std::filesystem::recursive_directory_iterator(root)) {
      std::string relative = e.path().string().substr(root.size() + 1);
      out += relative + (e.is_directory() ? "/\n" : "=" + file_text(relative) + "\n");
    }
    return out;
  };
  const std::string before = tree();
  // The zero byte between the two names of a rename, joined into the texts below.
  const std::string to = std::string(1, '\0');
  struct {
    const char *what;
    uint8_t req;
    std::string text;
    int action;  // EXT_OPEN_CREATE
    uint8_t res;
  } cases[] = {
      {"mkdir, every entry", REQ_MKDIR, "\\*.*\\NEW", 0, RESP_PATH_NOT_FOUND},
      {"mkdir, a star", REQ_MKDIR, "\\AL*\\NEW", 0, RESP_PATH_NOT_FOUND},
      {"mkdir, a question mark", REQ_MKDIR, "\\?ETA\\NEW", 0, RESP_PATH_NOT_FOUND},
      {"mkdir, deeper", REQ_MKDIR, "\\ALPHA\\..\\B*\\NEW", 0, RESP_PATH_NOT_FOUND},
      {"mkdir, slashes", REQ_MKDIR, "/*.*/NEW", 0, RESP_PATH_NOT_FOUND},
      {"create", REQ_QPX_CREATE, "\\*.*\\NEW.TXT", 0, RESP_PATH_NOT_FOUND},
      {"create, one letter", REQ_QPX_CREATE, "\\BET?\\NEW.TXT", 0, RESP_PATH_NOT_FOUND},
      {"create over a match", REQ_QPX_CREATE, "\\*.TXT", 0, RESP_FILE_NOT_FOUND},
      {"create over a match below", REQ_QPX_CREATE, "\\ALPHA\\?.TXT", 0, RESP_FILE_NOT_FOUND},
      {"open or create", REQ_EXT_OPEN_CREATE, "\\*.*\\NEW.TXT", 0x12, RESP_PATH_NOT_FOUND},
      {"open or truncate a match", REQ_EXT_OPEN_CREATE, "\\*.TXT", 0x12, RESP_FILE_NOT_FOUND},
      {"truncate a match", REQ_EXT_OPEN_CREATE, "\\ALPHA\\F.*", 0x02, RESP_FILE_NOT_FOUND},
      {"rename into", REQ_RENAME, "\\A.TXT" + to + "\\*.*\\B.TXT", 0, RESP_PATH_NOT_FOUND},
      {"rename into, one letter", REQ_RENAME, "\\A.TXT" + to + "\\B?TA\\B.TXT", 0, RESP_PATH_NOT_FOUND},
      {"rename a pattern into", REQ_RENAME, "\\*.TXT" + to + "\\AL*\\*.BAK", 0, RESP_PATH_NOT_FOUND},
      {"rename new into", REQ_RENAME_NEW, "\\A.TXT" + to + "\\*\\A.TXT", 0, RESP_PATH_NOT_FOUND},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    int mode = dos_open_mode(SHARE_DENY_NONE, ACC_RDWR);
    // REQ_EXT_OPEN_CREATE needs an action besides the mode, which call cannot pass.
    client_reply rep = c.req == REQ_EXT_OPEN_CREATE ? opencreate_req(c.text, mode, c.action)
                                                    : call(c.req, c.text);
    EXPECT_EQ(rep.hdr.res, c.res);
  }
  // Compared once after all cases, so a failure here means that one of them changed something; the
  // trace names a case only for its reply code.
  EXPECT_EQ(tree(), before);

  // Lookups through a wildcard directory part still match; names without
  // wildcards are still made.
  int read = dos_open_mode(SHARE_DENY_NONE, ACC_READ);
  // AL* matches only alpha, so this opens alpha/f.txt.
  EXPECT_EQ(open_file_req("\\AL*\\F.TXT", read).hdr.res, RESP_SUCCESS);
  EXPECT_EQ(call(REQ_MKDIR, "\\ALPHA\\NEW").hdr.res, RESP_SUCCESS);
  EXPECT_EQ(create_req("\\BETA\\NEW.TXT", 0).hdr.res, RESP_SUCCESS);
  EXPECT_EQ(rename("\\A.TXT", "\\BETA\\B.TXT").hdr.res, RESP_SUCCESS);
  EXPECT_EQ(file_text("beta/b.txt"), "keep a");
}

// The file has 100 bytes. From position 5, moving back 10 would land before the start, and the
// reply is 101, one past the size, instead of an error.
TEST_F(DiropsTest, SeekBeforeTheStartGoesPastTheEnd) {
  put_file("s", std::string(100, 'x'));
  client_reply rep = open_file_req("\\S", dos_open_mode(SHARE_DENY_NONE, ACC_READ));
  ASSERT_EQ(rep.hdr.res, RESP_SUCCESS);
  client_request r;
  r.req = REQ_L_SEEK;
  r.fdsc = rep.hdr.fdsc;
  r.drvNum = NAMES_DRIVE;
  struct {
    int32_t offset;
    uint16_t origin;
    uint8_t res;
    uint32_t position;
  } cases[] = {
      {5, 0, RESP_SUCCESS, 5},   {-10, 1, RESP_SUCCESS, 101}, {-1, 2, RESP_SUCCESS, 99},
      {3, 0, RESP_SUCCESS, 3},   {2, 1, RESP_SUCCESS, 5},     {0, 3, RESP_INVALID_FUNCTION, 0},
  };
  // All cases share one open file, so their order matters: offset 2 from the current position
  // gives 5 only because the case before it left the position at 3.
  for (const auto &c : cases) {
    // The offset travels as an unsigned 32-bit field, where -10 becomes 4294967286; the server has
    // to read it as signed again.
    r.offset = static_cast<uint32_t>(c.offset);
    r.mode = c.origin;
    client_reply s = client_call(r);
    EXPECT_EQ(s.hdr.res, c.res) << c.offset << " from " << c.origin;
    if (c.res == RESP_SUCCESS) {
      EXPECT_EQ(s.hdr.offset, c.position) << c.offset << " from " << c.origin;
    }
  }
  // A descriptor that was never opened has to be refused.
  r.fdsc = 99;
  r.mode = 0;
  EXPECT_EQ(client_call(r).hdr.res, RESP_FILDES_INVALID);
}

}  // namespace

namespace {

// Sets up files that appear to DOS in the drive's root but lie in the private directory, linked
// only by an entry in tmp_redirects.
class RedirectedTmpTest : public DiropsTest {
 protected:
  // A unique file that had to be made in the private directory for the root.
  std::string redirect(const char *name) {
    const char *priv = private_tmp_dir();
    EXPECT_NE(priv, nullptr);
    std::string path = std::string(priv) + "/" + name;
    FILE *f = fopen(path.c_str(), "w");
    EXPECT_NE(f, nullptr);
    if (f != nullptr) fclose(f);
    struct stat st;
    EXPECT_EQ(stat(root.c_str(), &st), 0);
    // The entry names the directory by inode and device, cut to 32 bits, not by path; requests on
    // root must find the file through these.
    EXPECT_TRUE(add_redirected_tmp(static_cast<uint32_t>(st.st_ino), static_cast<uint32_t>(st.st_dev), name));
    return path;
  }
};

TEST_F(RedirectedTmpTest, DeleteAndRenameReachThePrivateDirectory) {
  std::string gone = redirect("0aaa1");
  EXPECT_EQ(call(REQ_QPX_DELETE, "\\0AAA1").hdr.res, RESP_SUCCESS);
  EXPECT_NE(access(gone.c_str(), F_OK), 0);
  // Deleting the file must drop its entry too, or the list would keep pointing at a name that is
  // gone.
  EXPECT_EQ(tmp_redirects, nullptr);

  std::string a = redirect("0bbb1"), b = redirect("0bbb2");
  // Neither file is in the root itself, so the wildcard must also be matched against the
  // redirected names.
  EXPECT_EQ(call(REQ_QPX_DELETE, "\\0BBB?").hdr.res, RESP_SUCCESS);
  EXPECT_NE(access(a.c_str(), F_OK), 0);
  EXPECT_NE(access(b.c_str(), F_OK), 0);
  EXPECT_EQ(tmp_redirects, nullptr);

  std::string moving = redirect("0ccc1");
  // Renaming brings the file out of the private directory into the real root, after which it needs
  // no entry.
  EXPECT_EQ(rename("\\0CCC1", "\\KEPT.DAT").hdr.res, RESP_SUCCESS);
  EXPECT_NE(access(moving.c_str(), F_OK), 0);
  EXPECT_TRUE(exists("kept.dat"));
  EXPECT_EQ(tmp_redirects, nullptr);
  private_tmp_cleanup();
}

TEST_F(DiropsTest, GeneratedNamesAreProtectedWhenAsked) {
  put_file("a long name.txt", "x");
  char dos[NAME_PATH_BUF];
  // Asks for the generated short name instead of spelling it out, so the test does not depend on
  // how names are shortened.
  ASSERT_EQ(cvt_fname_to_dos(FCVT_8_3, root.c_str(), "a long name.txt", dos, 1), 0);
  setenv("QPX_NO_MAP_DEL", "1", 1);
  EXPECT_EQ(call(REQ_QPX_DELETE, std::string("\\") + dos).hdr.res, RESP_ACCESS_DENIED);
  // A wildcard passes over protected files, so nothing matches; only the exact name above is
  // answered with ACCESS_DENIED.
  EXPECT_EQ(call(REQ_QPX_DELETE, "\\*.TXT").hdr.res, RESP_FILE_NOT_FOUND);
  EXPECT_TRUE(exists("a long name.txt"));
  // The environment belongs to the whole test process, so a value left set would reach later
  // tests. The same delete must succeed once it is gone.
  unsetenv("QPX_NO_MAP_DEL");
  EXPECT_EQ(call(REQ_QPX_DELETE, std::string("\\") + dos).hdr.res, RESP_SUCCESS);
  EXPECT_FALSE(exists("a long name.txt"));
}

}  // namespace

namespace {

TEST_F(DiropsTest, RenameBackToADosNameGetsTheLongHostNameBack) {
  put_file("Quarterly Report.txt", "q");
  char dos[NAME_PATH_BUF];
  ASSERT_EQ(cvt_fname_to_dos(FCVT_8_3, root.c_str(), "Quarterly Report.txt", dos, 1), 0);
  std::string short_name = std::string("\\") + dos;
  // After this no host file has the long name any more, so the way back from the short name has to
  // come from the remembered mapping.
  EXPECT_EQ(rename(short_name, "\\SAVE.TMP").hdr.res, RESP_SUCCESS);
  EXPECT_TRUE(exists("save.tmp"));
  EXPECT_EQ(rename("\\SAVE.TMP", short_name).hdr.res, RESP_SUCCESS);
  EXPECT_FALSE(exists("save.tmp"));
  // The long name must return with its capitals and space, not as a host file named after the
  // short form.
  EXPECT_EQ(file_text("Quarterly Report.txt"), "q");
}

}  // namespace

namespace {

TEST_F(DiropsTest, OnlyTheSuperUserDeletesAReadOnlyFile) {
  if (geteuid() != 0) GTEST_SKIP() << "needs to become an ordinary user";
  put_file("ro.txt", "r");
  std::string path = root + "/ro.txt";
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  // The ordinary user must be able to pass through the parent directory to reach the file.
  ASSERT_EQ(chmod(root.substr(0, root.rfind('/')).c_str(), 0755), 0);
  // On the host, removing a file takes write permission on its directory, not on the file. With
  // 0777 the host would allow it, so the refusal must come from the check of the file's read-only
  // mode.
  ASSERT_EQ(chmod(root.c_str(), 0777), 0);
  // Giving up all three user ids cannot be undone, so it happens in a child and the parent stays
  // super-user for the last delete.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group goes first, because an ordinary user may no longer change it.
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(99);
    qpx_packet reply{};
    int removed = delete_common(path.c_str(), DOS_PID, REQ_QPX_DELETE, &reply);
    // The exit status carries the reply code; 98 means that something was deleted and 99 that the
    // ids could not be changed.
    _exit(removed != 0 ? 98 : reply.res);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), RESP_ACCESS_DENIED);
  EXPECT_TRUE(exists("ro.txt"));
  EXPECT_EQ(call(REQ_QPX_DELETE, "\\RO.TXT").hdr.res, RESP_SUCCESS) << "the super-user may";
  EXPECT_FALSE(exists("ro.txt"));
}

}  // namespace
