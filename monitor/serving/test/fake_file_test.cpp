// The fake AUTOEXEC.BAT, DOS device names and the clean-up of the generated
// start-up files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "config/drive_paths.h"
#include "core/mon_state.h"
#include "dirs/fsdir_monitor.h"
#include "dossetup/autoexec.h"
#include "io/fsio_monitor.h"
#include "mon_fixture.h"
#include "serving/fake_file.h"

namespace {

// Holds the arguments of one call to the bound table's enter function for later checks; the stat
// argument is not kept.
struct Entered {
  int uDesc, mode, share, dosPid, flags;
  std::string path;
};
// These are globals because the table holds plain function pointers, which carry no object. SetUp
// resets all three, so no test sees another's calls.
std::vector<Entered> entered;
std::vector<int> dropped;
int next_desc;

// Returns next_desc as it stands, so a test picks the outcome beforehand: 7 for a granted
// descriptor, a negated response code for a refusal.
int record_enter(int uDesc, const char *path, int mode, int share, const struct stat *, int dosPid,
                 int flags) {
  entered.push_back({uDesc, mode, share, dosPid, flags, path});
  return next_desc;
}
void record_drop(int vDesc) { dropped.push_back(vDesc); }
const FakeDescTable recording = {record_enter, record_drop};

// The calls under test get just &hdr and put their text right behind the header, so text must stay
// the member after hdr.
struct Reply {
  qpx_packet hdr;
  char text[QPX_TEXT_MAX];
};

class FakeFileTest : public MonTest {
 protected:
  void SetUp() override {
    MonTest::SetUp();
    standard_drives();
    set_drive_locations(config);
    setup_private_tmpdir();
    entered.clear();
    dropped.clear();
    next_desc = 7;
    fake_file_bind(&recording);
  }
  void TearDown() override {
    // The binding and session_autoexec outlive the fixture; left set, they would reach into the
    // next test.
    fake_file_bind(nullptr);
    session_autoexec.clear();
    MonTest::TearDown();
  }
  // The 0xEE fill makes a field the call forgot to set stand out, most of all where the expected
  // value is zero.
  Reply reply() {
    Reply r;
    memset(&r, 0xEE, sizeof r);
    return r;
  }
};

TEST_F(FakeFileTest, ServedOpenedReadAndClosed) {
  session_autoexec = host_autoexec_path();
  const std::string text = dos_autoexec_line();
  ASSERT_EQ(fake_file_text(), text);
  ASSERT_EQ(text.back(), '\x1a');

  Reply r = reply();
  EXPECT_EQ(fake_open(&r.hdr), 7);
  ASSERT_EQ(entered.size(), 1u);
  // An explicit entry: no host descriptor, not in the shared lock tables.
  EXPECT_EQ(entered[0].uDesc, -1);
  EXPECT_EQ(entered[0].path, "fake");
  EXPECT_EQ(entered[0].mode, 1);
  EXPECT_EQ(entered[0].share, -1);
  EXPECT_EQ(entered[0].dosPid, 1);
  EXPECT_EQ(entered[0].flags, FAKE_ADD_NOREG);
  EXPECT_EQ(r.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(r.hdr.xmitCode, QPX_XMIT_NEW);
  EXPECT_EQ(r.hdr.fdsc, 7);
  EXPECT_EQ(r.hdr.f_size, text.size());
  EXPECT_EQ(r.hdr.attr, 0x21);
  EXPECT_EQ(r.hdr.mode, 1);
  EXPECT_EQ(r.hdr.inode, FAKE_FILE_INODE);

  struct ReadCase {
    long offset;
    size_t want_from;
  };
  // Offset 3 yields the text from its fourth character on. The end, 1000 and -5 all yield an empty
  // but successful read, written as want_from = text.size() because substr accepts that position
  // and returns nothing.
  for (ReadCase c : {ReadCase{0, 0}, ReadCase{3, 3}, ReadCase{static_cast<long>(text.size()), text.size()},
                     ReadCase{1000, text.size()}, ReadCase{-5, text.size()}}) {
    SCOPED_TRACE(c.offset);
    r = reply();
    // The second argument is 1, yet the whole rest of the text is expected, so it does not limit
    // the reply.
    fake_read(7, 1, c.offset, &r.hdr);
    std::string want = text.substr(c.want_from);
    EXPECT_EQ(r.hdr.res, RESP_SUCCESS);
    EXPECT_EQ(r.hdr.b_cnt, want.size());
    EXPECT_EQ(r.hdr.t_cnt, want.size());
    // The reply's offset is the number of bytes returned, not a file position: a read from 3 gives
    // the text size less 3.
    EXPECT_EQ(r.hdr.offset, want.size());
    EXPECT_EQ(std::string(r.text, want.size()), want);
  }

  r = reply();
  fake_lseek(7, 5, &r.hdr);
  EXPECT_EQ(r.hdr.offset, 5u);
  EXPECT_EQ(r.hdr.fdsc, 7);

  r = reply();
  fake_close(7, &r.hdr);
  EXPECT_EQ(dropped, std::vector<int>{7});
  EXPECT_EQ(r.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(r.hdr.fdsc, 7);
}

TEST_F(FakeFileTest, WithoutGeneratedAutoexecTheFileIsEmpty) {
  Reply r = reply();
  fake_open(&r.hdr);
  EXPECT_EQ(r.hdr.f_size, 0u);
  r = reply();
  fake_read(7, 100, 0, &r.hdr);
  EXPECT_EQ(r.hdr.b_cnt, 0);
  EXPECT_EQ(r.hdr.t_cnt, 0);
}

TEST_F(FakeFileTest, RefusedEntryAndUnboundTable) {
  // A refusal travels as a negative return value, and the reply carries the same code with its
  // sign turned.
  next_desc = -RESP_TOO_MANY_FILES;
  Reply r = reply();
  EXPECT_LT(fake_open(&r.hdr), 0);
  EXPECT_EQ(r.hdr.res, RESP_TOO_MANY_FILES);
  fake_file_bind(nullptr);
  // The refused open above was recorded too, so the list is emptied before checking that an
  // unbound table records nothing.
  entered.clear();
  EXPECT_LT(fake_open(&r.hdr), 0);
  EXPECT_TRUE(entered.empty());
}

TEST_F(FakeFileTest, Search) {
  Reply r = reply();
  fake_search(&r.hdr);
  EXPECT_EQ(r.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(r.hdr.b_cnt, 0);
  // No generated file is set here, and an open would report size 0; the search reports 21
  // regardless of the text.
  EXPECT_EQ(r.hdr.f_size, 21u);
  EXPECT_EQ(r.hdr.offset, 0u);
  EXPECT_EQ(r.hdr.attr, 0x21);
  // The count includes the terminating NUL: 12 characters of name plus 1.
  EXPECT_EQ(r.hdr.t_cnt, 13);
  EXPECT_STREQ(r.text, "AUTOEXEC.BAT");
}

TEST_F(FakeFileTest, ConsoleNames) {
  struct Case {
    const char *path;
    int mapped;
  };
  // The name must be the whole last component, in all upper or all lower case; a directory called
  // CON or a longer name such as CONFIG is left alone.
  const Case cases[] = {
      {"/home/u/dos/CON", 1}, {"/home/u/dos/con", 1}, {"CON", 1},
      {"/home/u/dos/Con", 0}, {"/home/u/CON/file", 0}, {"/home/u/dos/CONFIG", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // The path is rewritten in place, and "/dev/tty" is longer than "CON", so the buffer needs
    // room to grow.
    char path[4096];
    snprintf(path, sizeof path, "%s", c.path);
    EXPECT_EQ(fromfunny(path, 0, "open"), c.mapped);
    EXPECT_STREQ(path, c.mapped ? "/dev/tty" : c.path);
  }
  char name[32] = "tty";
  tofunny(name);
  EXPECT_STREQ(name, "CON");
}

TEST_F(FakeFileTest, Windows95SetupIniGetsTheDisplayDriver) {
  make_dirs(mon.staticvexal + "/windrv/f");
  write_file(mon.staticvexal + "/windrv/f/vw.ver", "[vw]\r\ndrv=1\r\n");
  write_file(mon.staticvexal + "/windrv/f/vw.drv", "DRIVER");
  std::string dir = home + "/c/windows/wininst0.400";
  make_dirs(dir);
  struct Case {
    const char *setting;
    char vispane;
    const char *flavour;
    bool adjusted;
  };
  // The first case meets every condition; each later one breaks a single condition and must leave
  // both files untouched.
  const Case cases[] = {{"on", 'v', "open", true},
                        {"off", 'v', "open", false},
                        {"on", 0, "open", false},
                        {"on", 'v', "search", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.setting << " " << c.vispane << " " << c.flavour);
    // The adjustment appends to the ini and creates the driver, so both are reset each round;
    // otherwise an earlier round's result would be taken for this one's.
    write_file(dir + "/system.ini", "[boot]\r\n");
    unlink((dir + "/vga.drv").c_str());
    setenv("VEXAL_REDIRECT_VGADRV", c.setting, 1);
    sess.vispane_kind = c.vispane;
    char path[4096];
    snprintf(path, sizeof path, "%s/system.ini", dir.c_str());
    // The result is 0 even when the files are adjusted, because the path itself is not replaced.
    EXPECT_EQ(fromfunny(path, 0, c.flavour), 0);
    EXPECT_EQ(read_file(dir + "/system.ini"), c.adjusted ? "[boot]\r\n[vw]\r\ndrv=1\r\n" : "[boot]\r\n");
    EXPECT_EQ(access((dir + "/vga.drv").c_str(), F_OK) == 0, c.adjusted);
    if (c.adjusted) {
      EXPECT_EQ(read_file(dir + "/vga.drv"), "DRIVER");
    }
  }
  unsetenv("VEXAL_REDIRECT_VGADRV");
}

TEST_F(FakeFileTest, CleanupRemovesGeneratedFiles) {
  session_autoexec = home + "/s.bat";
  session_config = home + "/s.sys";
  write_file(session_autoexec, "x");
  write_file(session_config, "y");
  vexal_cleanup();
  EXPECT_NE(access((home + "/s.bat").c_str(), F_OK), 0);
  EXPECT_NE(access((home + "/s.sys").c_str(), F_OK), 0);
  EXPECT_TRUE(session_autoexec.empty());
  EXPECT_TRUE(session_config.empty());
  vexal_cleanup();  // nothing left: no effect
}

}  // namespace
