// Host error number and request code to DOS code, with the client's error
// filter off (the default) and on.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "request/dos_error.h"
#include "request/site_features.h"

namespace {

// The filtered column is expected while QPX_FEAT_ERR_FILTER is clear and the unfiltered one while
// it is set, so the bit turns filtering off.
struct error_case {
  int err;
  uint8_t req;
  const char *path;  // "@" stands for the fixture's directory
  uint8_t filtered;
  uint8_t unfiltered;
};

// ENOENT depends on the path. If the parent exists, as for "@/a/b/missing", an open gives 2; with
// the parent gone it gives 3. Chdir gives 3 and rmdir 5 even though "@/a/b" exists. ENOTDIR from
// chmod likewise gives 5 for a present file and 3 for a missing one. The filter narrows codes by
// request: EACCES from a rename is 1, but 5 unfiltered.
const error_case cases[] = {
    {QPX_ESHARE, REQ_OLD_OPEN, nullptr, 32, 32},
    {EACCES, REQ_OLD_OPEN, nullptr, 5, 5},
    {EPERM, REQ_MKDIR, nullptr, 5, 5},
    {ETXTBSY, REQ_QPX_CREATE, nullptr, 5, 5},
    {EROFS, REQ_QPX_DELETE, nullptr, 5, 5},
    {ENOTEMPTY, REQ_RMDIR, nullptr, 5, 5},
    {ENOENT, REQ_CHDIR, "@/a/b/x", 3, 3},
    {ENOENT, REQ_RMDIR, "@/a/b/x", 5, 5},
    {ENOENT, REQ_OLD_OPEN, "@/a/b/missing", 2, 2},
    {ENOENT, REQ_OLD_OPEN, "@/a/gone/missing", 3, 3},
    {ENOENT, REQ_NEW_OPEN, "/missing-at-root", 2, 2},
    {ENOENT, REQ_NEW_OPEN, "missing-here", 2, 2},
    {ENOENT, REQ_NEW_OPEN, nullptr, 2, 2},
    {ESRCH, REQ_READ_RAN, nullptr, 13, 13},
    {EINVAL, REQ_OLD_OPEN, nullptr, 5, 13},
    {EBADF, REQ_NEW_CLOSE, nullptr, 6, 6},
    {EBADF, REQ_L_SEEK, nullptr, 6, 6},
    {EAGAIN, REQ_LOCK, nullptr, 33, 33},
    {EBUSY, REQ_READ_SEQ, nullptr, 33, 33},
    {EDOM, REQ_WRITE_SEQ, nullptr, 33, 33},
    {ENOMEM, REQ_OLD_OPEN, nullptr, 8, 8},
    {EFBIG, REQ_WRITE_SEQ, nullptr, 5, 8},
    {EFAULT, REQ_READ_RAN, nullptr, 6, 9},
    {EEXIST, REQ_MKDIR, nullptr, 5, 5},
    {EEXIST, REQ_RMDIR, nullptr, 5, 5},
    {EEXIST, REQ_QPX_CREATE, nullptr, 80, 80},
    {ENODEV, REQ_DEVICE_INFO_C, nullptr, 15, 15},
    {ENOTDIR, REQ_CHMOD, "@/file", 5, 5},
    {ENOTDIR, REQ_CHMOD, "@/nothere", 3, 3},
    {EISDIR, REQ_RMDIR, nullptr, 16, 16},
    {EISDIR, REQ_QPX_DELETE, nullptr, 5, 16},
    {ENFILE, REQ_FS_STATUS, nullptr, 18, 18},
    {EMFILE, REQ_OLD_OPEN, nullptr, 4, 4},
    {ENOSPC, REQ_NEW_OPEN, nullptr, 5, 112},
    {ENOSPC, REQ_WRITE_RAN, nullptr, 6, 112},
    {0, REQ_OLD_OPEN, nullptr, 5, 5},
    {EIO, REQ_LOCK, nullptr, 33, 33},
    {EACCES, REQ_RENAME, nullptr, 1, 5},
    {ENOENT, REQ_RENAME, "@/file", 1, 2},
    {EACCES, REQ_L_SEEK, nullptr, 1, 5},
};

// Builds the tree that the "@" paths refer to: a/b and file exist, while a/gone and nothere must
// stay absent.
class DosError : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/fsreq-err.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    ASSERT_EQ(mkdir((dir + "/a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir + "/a/b").c_str(), 0700), 0);
    FILE *f = fopen((dir + "/file").c_str(), "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
  }
  void TearDown() override {
    // Goes from the inside out, because rmdir refuses a directory that still has entries.
    unlink((dir + "/file").c_str());
    rmdir((dir + "/a/b").c_str());
    rmdir((dir + "/a").c_str());
    rmdir(dir.c_str());
    // The feature word is shared by the whole process, so tests that run later need the start
    // value back.
    bridge_ver_flags = QPX_FEAT_FAST_LSEEK;
  }
  uint8_t map(const error_case &c) {
    std::string path = c.path != nullptr ? c.path : "";
    if (!path.empty() && path[0] == '@') path = dir + path.substr(1);
    // No row expects 0xFF, so a call that stores nothing fails the comparison.
    uint8_t res = 0xFF;
    // Set last, since building the path may allocate and change errno, which is the input of
    // dos_error.
    errno = c.err;
    // A row without a path passes null and not an empty string.
    dos_error(&res, c.req, c.path != nullptr ? path.c_str() : nullptr);
    return res;
  }
  std::string dir;
};

TEST_F(DosError, FilteredByRequestUnlessTheClientAskedForErrFilter) {
  // Each pass sets exactly one feature, so the second also runs without fast seek.
  for (uint16_t features : {uint16_t{QPX_FEAT_FAST_LSEEK}, uint16_t{QPX_FEAT_ERR_FILTER}}) {
    bridge_ver_flags = features;
    for (const error_case &c : cases)
      EXPECT_EQ(map(c), features == QPX_FEAT_ERR_FILTER ? c.unfiltered : c.filtered)
          << "errno " << c.err << " req " << int(c.req) << " features " << features;
  }
}

TEST(DosExtError, RowsOfTheTableAndFileExists) {
  dos_ext_error e{};
  ASSERT_TRUE(dos_ext_error_of(RESP_FILE_NOT_FOUND, &e));
  EXPECT_EQ((std::vector<int>{e.err_class, e.action, e.locus}), (std::vector<int>{8, 3, 2}));
  ASSERT_TRUE(dos_ext_error_of(RESP_FILE_EXISTS, &e));
  EXPECT_EQ((std::vector<int>{e.err_class, e.action, e.locus}), (std::vector<int>{2, 2, 2}));
  ASSERT_TRUE(dos_ext_error_of(21, &e));
  EXPECT_EQ((std::vector<int>{e.err_class, e.action, e.locus}), (std::vector<int>{5, 7, 255}));
  // Codes without a row give false, and the caller has to supply values itself: GET_EXT_ERROR
  // answers three zeros for code 0.
  EXPECT_FALSE(dos_ext_error_of(0, &e));
  EXPECT_FALSE(dos_ext_error_of(112, &e));
}

}  // namespace
