// Requests that name a path reach host files only through a drive the server
// serves: a drive without an entry answers DRIVE_INVALID, and a served drive's
// paths stay below its root.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "fsio_fixture.h"
#include "request/dos_attr.h"

namespace {

namespace fs = std::filesystem;

struct path_request {
  const char *what;
  uint8_t req;
  std::string text;  // below the outside directory's DOS path
  uint16_t mode;
  uint8_t attr;
  uint16_t b_cnt;
};

class DriveTest : public FsioFixture {
 protected:
  void SetUp() override {
    FsioFixture::SetUp();
    // A directory outside every drive, with a name the DOS side can spell.
    outside = "/tmp/fsdrv" + std::to_string(getpid());
    dos_outside = "\\TMP\\FSDRV" + std::to_string(getpid());
    fs::remove_all(outside);
    ASSERT_TRUE(fs::create_directories(outside + "/olddir"));
    std::ofstream(outside + "/victim.txt") << "host file";
    ASSERT_EQ(chmod((outside + "/victim.txt").c_str(), 0644), 0);
    before = snapshot();
  }
  void TearDown() override {
    fs::remove_all(outside);
    FsioFixture::TearDown();
  }

  // Every name below the outside directory with its mode and size.
  std::map<std::string, std::string> snapshot() {
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(outside)) {
      struct stat st;
      if (lstat(e.path().c_str(), &st) != 0) continue;
      std::ostringstream s;
      s << std::oct << st.st_mode << " " << std::dec << (S_ISDIR(st.st_mode) ? 0 : st.st_size);
      out[e.path().string()] = s.str();
    }
    return out;
  }

  // Opens, creates, directories, renames, deletes, searches and attributes
  // of the outside directory, each as a DOS path with the given prefix.
  std::vector<path_request> requests(const std::string &prefix) {
    const std::string victim = prefix + "\\VICTIM.TXT";
    return {
        {"old open", REQ_OLD_OPEN, victim, 2, 0, 0},
        {"new open", REQ_NEW_OPEN, victim, 2, 0, 0},
        {"open or create", REQ_EXT_OPEN_CREATE, victim, 2, 0, 0x12},
        {"create", REQ_QPX_CREATE, prefix + "\\MADE.TXT", 0, 0, 0},
        {"create over", REQ_QPX_CREATE, victim, 0, 0, 0},
        {"mkdir", REQ_MKDIR, prefix + "\\NEWDIR", 0, 0, 0},
        {"rmdir", REQ_RMDIR, prefix + "\\OLDDIR", 0, 0, 0},
        {"rename", REQ_RENAME, victim + std::string(1, '\0') + prefix + "\\MOVED.TXT", 0, 0, 0},
        {"rename new", REQ_RENAME_NEW, victim + std::string(1, '\0') + prefix + "\\MOVED.TXT", 0, 0, 0},
        {"delete", REQ_QPX_DELETE, victim, 0, 0, 0},
        {"wildcard delete", REQ_QPX_DELETE, prefix + "\\*.*", 0, 0, 0},
        {"search", REQ_SEARCH, prefix + "\\*.*", 0, DOS_ATTR_DIRECTORY, 0},
        {"find first", REQ_FIND_FIRST, prefix + "\\*.*", 0, DOS_ATTR_DIRECTORY, 0},
        {"get attributes", REQ_CHMOD, victim, 0, 0, 0},
        {"set attributes", REQ_CHMOD, victim, 1, DOS_ATTR_READONLY, 0},
        {"set status", REQ_SET_STATUS, victim, 0600, 0, 0},
        {"file size", REQ_FILE_SIZE, victim, 0, 0, 1},
        {"chdir", REQ_CHDIR, prefix, 0, 0, 0},
    };
  }

  client_reply send(const path_request &p, int drive) {
    client_request r;
    r.req = p.req;
    r.text = p.text;
    r.text.push_back('\0');
    r.mode = p.mode;
    r.attr = p.attr;
    r.b_cnt = p.b_cnt;
    r.pid = DOS_PID;
    r.drvNum = static_cast<uint8_t>(drive);
    return client_call(r);
  }

  std::string outside, dos_outside;
  std::map<std::string, std::string> before;
};

TEST_F(DriveTest, EveryDriveWithoutAnEntryAnswersInvalidDrive) {
  log_on(0x1);
  for (int drive = 0; drive <= 255; drive++) {
    if (drive == NAMES_DRIVE || (drive > 27 && drive < 255)) continue;
    for (const path_request &p : requests(dos_outside)) {
      SCOPED_TRACE(testing::Message() << p.what << " on drive " << drive);
      client_reply rep = send(p, drive);
      ASSERT_TRUE(rep.delivered);
      EXPECT_EQ(rep.hdr.res, RESP_DRIVE_INVALID);
    }
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_NE(log_text().find("NEW_OPEN: drive 26 is not served\n"), std::string::npos);

  // The served drive still answers, and a search of it works after the refusals.
  make_file("here.txt");
  client_reply rep = send({"search", REQ_SEARCH, "\\HERE.TXT", 0, 0, 0}, NAMES_DRIVE);
  EXPECT_EQ(rep.hdr.res, RESP_SUCCESS);
}

TEST_F(DriveTest, PathsOfAServedDriveStayBelowItsRoot) {
  // The drive root lies two levels below /tmp: enough ".." to climb out.
  for (const char *up : {"\\..\\..\\..", "\\..\\..\\..\\..\\..", "\\.\\..\\..\\.\\..\\.."}) {
    for (const path_request &p : requests(std::string(up) + dos_outside)) {
      SCOPED_TRACE(testing::Message() << p.what << " through " << up);
      client_reply rep = send(p, NAMES_DRIVE);
      ASSERT_TRUE(rep.delivered);
      if (p.req == REQ_CHDIR) continue;  // may fail or stay at the root: checked below
      EXPECT_NE(rep.hdr.res, RESP_SUCCESS);
    }
  }
  EXPECT_EQ(snapshot(), before);
  EXPECT_EQ(fs::current_path(), fs::path(root));
}

}  // namespace
