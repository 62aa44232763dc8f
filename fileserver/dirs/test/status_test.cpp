// Status, directory and attribute requests through the protocol client.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "dirs/fs_status.h"
#include "dirs/search_ctx.h"
#include "fsdir_standin.h"
#include "fsio_fixture.h"
#include "request/dos_attr.h"

namespace {

// Requests are sent as DOS_PID on the names drive. Tests compare the reply with the host file
// system, which they read directly through perm() or stat().
class StatusTest : public FsioFixture {
 protected:
  client_reply call(uint8_t req, const std::string &text, uint16_t mode = 0, uint8_t attr = 0,
                    uint16_t b_cnt = 0) {
    client_request r;
    r.req = req;
    r.text = text;
    if (!text.empty()) r.text.push_back('\0');
    r.mode = mode;
    r.attr = attr;
    r.b_cnt = b_cnt;
    r.pid = DOS_PID;
    r.drvNum = NAMES_DRIVE;
    return client_call(r);
  }
  // Gives the permission bits only, so that tests can compare with plain octal modes.
  mode_t perm(const std::string &relative) {
    struct stat st;
    EXPECT_EQ(stat((root + "/" + relative).c_str(), &st), 0) << relative;
    return st.st_mode & 0777;
  }
};

TEST_F(StatusTest, FileSizeInRecords) {
  put_file("k1000", std::string(1000, 'x'));
  put_file("empty", "");
  // The size is counted in records and rounded up: 1000 bytes in records of 128 are 7.8, so 8. An
  // exact fit adds nothing, an empty file has 0 records, and a record size of 0 is refused before
  // any division.
  struct {
    const char *name;
    uint16_t record;
    uint8_t res;
    uint32_t records;
  } cases[] = {
      {"\\K1000", 128, RESP_SUCCESS, 8}, {"\\K1000", 1000, RESP_SUCCESS, 1},
      {"\\EMPTY", 128, RESP_SUCCESS, 0}, {"\\K1000", 0, RESP_INVALID_FUNCTION, 0},
      {"\\NONE", 128, RESP_FILE_NOT_FOUND, 0},
  };
  for (const auto &c : cases) {
    client_reply rep = call(REQ_FILE_SIZE, c.name, 0, 0, c.record);
    EXPECT_EQ(rep.hdr.res, c.res) << c.name << " " << c.record;
    // The offset field holds a record count only on success.
    if (c.res == RESP_SUCCESS) {
      EXPECT_EQ(rep.hdr.offset, c.records) << c.name << " " << c.record;
    }
  }
}

TEST_F(StatusTest, FreeSpaceFiguresHalveTheBlockSizeAndCap) {
  // Blocks above 32768 bytes are halved and the counts doubled to match: 131072 halves twice, so
  // 1000 free blocks become 4000. The 4 KB figures stop at 65535 and round down, so 10 blocks of 1
  // KB give 2. In the last row 1 MB halves five times, and the count times 32 no longer fits 32
  // bits, so it stops at UINT32_MAX.
  struct {
    uint64_t free, total, bsize;
    uint16_t free4k, total4k, block;
    uint32_t freeBlocks, totalBlocks;
  } cases[] = {
      {100000, 200000, 8192, 65535, 65535, 8192, 100000, 200000},
      {1000, 4000, 131072, 32000, 65535, 32768, 4000, 16000},
      {2000000, 3000000, 4096, 65535, 65535, 4096, 2000000, 3000000},  // > 4 GB free
      {10, 20, 1024, 2, 5, 1024, 10, 20},
      {0x80000000ull, 0x80000000ull, 1u << 20, 65535, 65535, 32768, UINT32_MAX, UINT32_MAX},
  };
  for (const auto &c : cases) {
    fs_space s = fs_space_of(c.free, c.total, c.bsize);
    EXPECT_EQ(s.free4k, c.free4k) << c.bsize;
    EXPECT_EQ(s.total4k, c.total4k) << c.bsize;
    EXPECT_EQ(s.blockSize, c.block) << c.bsize;
    EXPECT_EQ(s.freeBlocks, c.freeBlocks) << c.bsize;
    EXPECT_EQ(s.totalBlocks, c.totalBlocks) << c.bsize;
  }
  client_reply rep = call(REQ_FS_STATUS, "");
  EXPECT_EQ(rep.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(rep.hdr.t_cnt, 10);
}

TEST_F(StatusTest, ChdirAndGetwd) {
  make_dir("sub/deep");
  client_reply rep = call(REQ_GETWD, "");
  EXPECT_EQ(rep.hdr.res, RESP_SUCCESS);
  // The root directory is reported as an empty path, so the text is the NUL alone.
  EXPECT_EQ(rep.hdr.t_cnt, 1);
  ASSERT_EQ(rep.text.size(), 1u);
  EXPECT_EQ(rep.text[0], 0);

  rep = call(REQ_CHDIR, "\\SUB\\DEEP");
  EXPECT_EQ(rep.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(rep.text.data())), "SUB\\DEEP");
  // The reply drops the leading backslash but counts the NUL, so its 9 bytes equal the length of
  // the path that was sent.
  EXPECT_EQ(rep.hdr.t_cnt, strlen("\\SUB\\DEEP"));
  EXPECT_EQ(call(REQ_CHDIR, "\\NONE").hdr.res, RESP_PATH_NOT_FOUND);
}

TEST_F(StatusTest, ChmodWriteBitsFromQpxset) {
  // A value left in the environment would add write bits in both directories and hide the effect
  // of the .qpxset file.
  unsetenv("QPX_CHMOD_W_BITS");
  make_dir("shared");
  make_dir("plain");
  put_file("shared/f", "x");
  put_file("plain/f", "x");
  put_file("shared/.qpxset", "# group and others\nchmod_w_bits 022\n");
  // Both files start without write bits, so those seen later come from the requests.
  for (const char *f : {"shared/f", "plain/f"}) chmod((root + "/" + f).c_str(), 0444);

  EXPECT_EQ(call(REQ_CHMOD, "\\SHARED\\F", 1, 0).hdr.res, RESP_SUCCESS);
  // 0444 gains the owner's 0200 and the 022 from .qpxset, which makes 0666. The file in the plain
  // directory gains 0200 only, so 0644.
  EXPECT_EQ(perm("shared/f"), 0666u);
  EXPECT_EQ(call(REQ_CHMOD, "\\PLAIN\\F", 1, 0).hdr.res, RESP_SUCCESS);
  EXPECT_EQ(perm("plain/f"), 0644u);
  // The variable takes effect in a directory that has no .qpxset file.
  setenv("QPX_CHMOD_W_BITS", "0x12", 1);  // 022 in hexadecimal
  chmod((root + "/plain/f").c_str(), 0444);
  EXPECT_EQ(call(REQ_CHMOD, "\\PLAIN\\F", 1, 0).hdr.res, RESP_SUCCESS);
  EXPECT_EQ(perm("plain/f"), 0666u);
  unsetenv("QPX_CHMOD_W_BITS");

  // Read-only: write bits go for files, stay for directories.
  EXPECT_EQ(call(REQ_CHMOD, "\\SHARED\\F", 1, DOS_ATTR_READONLY).hdr.res, RESP_SUCCESS);
  EXPECT_EQ(perm("shared/f"), 0444u);
  chmod((root + "/plain").c_str(), 0755);
  EXPECT_EQ(call(REQ_CHMOD, "\\PLAIN", 1, DOS_ATTR_READONLY).hdr.res, RESP_SUCCESS);
  EXPECT_EQ(perm("plain"), 0755u);

  // Mode 0 reads the attributes and mode 1 sets them.
  client_reply rep = call(REQ_CHMOD, "\\SHARED\\F", 0);
  EXPECT_EQ(rep.hdr.res, RESP_SUCCESS);
  EXPECT_TRUE(rep.hdr.attr & DOS_ATTR_READONLY);
  EXPECT_EQ(call(REQ_CHMOD, "\\SHARED\\F", 1, DOS_ATTR_DIRECTORY).hdr.res, RESP_ACCESS_DENIED);
}

TEST_F(StatusTest, QpxsetOfAnotherOwnerIsIgnored) {
  // Only root can give a file to another user, so the test cannot be set up without it.
  if (geteuid() != 0) GTEST_SKIP() << "needs to give the file away";
  unsetenv("QPX_CHMOD_W_BITS");
  make_dir("d");
  put_file("d/f", "x");
  put_file("d/.qpxset", "chmod_w_bits 022\n");
  ASSERT_EQ(chown((root + "/d/.qpxset").c_str(), 4321, 4321), 0);
  // The settings file belongs to 4321. It counts for a file of that same owner and adds no bits
  // for owner 1234.
  EXPECT_EQ(chmod_w_bits((root + "/d").c_str(), 4321), 022u) << "the file owner's own settings";
  EXPECT_EQ(chmod_w_bits((root + "/d").c_str(), 1234), 0u);
}

TEST_F(StatusTest, ExitDropsSearchesAndDescriptorsOfTheProcess) {
  put_file("a", "1");
  client_reply rep = open_file_req("\\A", dos_open_mode(SHARE_DENY_NONE, ACC_READ));
  ASSERT_EQ(rep.hdr.res, RESP_SUCCESS);
  int fd = rep.hdr.fdsc;
  // A second file keeps the search open after its first reply, so there is a context for the exit
  // to drop.
  put_file("b", "2");
  ASSERT_EQ(call(REQ_SEARCH, "\\*.*").hdr.res, RESP_SUCCESS);
  EXPECT_EQ(search_open_count(), 1);
  client_request r;
  r.req = REQ_EXIT;
  r.pid = DOS_PID;
  r.mode = 3;
  r.drvNum = NAMES_DRIVE;
  EXPECT_EQ(client_call(r).hdr.res, RESP_SUCCESS);
  EXPECT_EQ(search_open_count(), 0);
  EXPECT_EQ(standin_exit_code(), 3);
  // The cleared request carries only the old descriptor and the drive. Both later requests must
  // find that descriptor gone, since the exit closed it.
  r = {};
  r.req = REQ_DEVICE_INFO_C;
  r.fdsc = static_cast<uint16_t>(fd);
  r.drvNum = NAMES_DRIVE;
  EXPECT_EQ(client_call(r).hdr.res, RESP_FILDES_INVALID);
  r.req = REQ_LOCK;
  EXPECT_EQ(client_call(r).hdr.res, RESP_FILDES_INVALID);
}

TEST_F(StatusTest, LockAndDeviceInfoOfAnOpenFile) {
  put_file("l", std::string(100, 'x'));
  client_reply rep = open_file_req("\\L", dos_open_mode(SHARE_DENY_NONE, ACC_RDWR));
  ASSERT_EQ(rep.hdr.res, RESP_SUCCESS);
  client_request r;
  r.req = REQ_DEVICE_INFO_C;
  r.fdsc = rep.hdr.fdsc;
  r.drvNum = NAMES_DRIVE;
  client_reply info = client_call(r);
  EXPECT_EQ(info.hdr.res, RESP_SUCCESS);
  EXPECT_EQ(info.hdr.mode, 0x40) << "not written yet";
  // The request is reused, so the lock and the unlocks below cover the same range, 5 bytes from
  // offset 10.
  r.req = REQ_LOCK;
  r.pid = DOS_PID;
  r.offset = 10;
  r.f_size = 5;
  EXPECT_EQ(client_call(r).hdr.res, RESP_SUCCESS);
  // Mode 1 unlocks. The first unlock removes the lock, so the second finds none.
  r.mode = 1;
  EXPECT_EQ(client_call(r).hdr.res, RESP_SUCCESS);
  EXPECT_EQ(client_call(r).hdr.res, RESP_LOCK_VIOLATION) << "nothing left to unlock";
}

}  // namespace
